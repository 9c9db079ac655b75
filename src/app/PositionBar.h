#pragma once

#include <QRect>
#include <QScrollBar>
#include <QString>

namespace quillfen {

// The position bar. Playback moves its value every 30 ms, but on a track of minutes the thumb moves a
// pixel only every second or so: a value change that leaves the thumb where it was painted repaints
// nothing. Measured, repainting it on every tick was most of the player's CPU while playing.
//
// It takes focus by Tab and by click, so Home, End, the arrows and Page Up/Down seek; Right goes forward.
// Screen readers get its value as seconds of audio and its value text as the elapsed time, never as a count
// of bar steps.
class PositionBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit PositionBar(QWidget* parent);

    // How many seconds of audio one bar step stands for (0 before any track), and the time separator.
    void setTimeScale(double secondsPerStep, const QString& timeSeparator);
    double secondsAt(int value) const { return value * secondsPerStep_; }
    // The time text of the bar's value: what a screen reader speaks.
    QString elapsedText() const;

  protected:
    void sliderChange(SliderChange change) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect thumbRect() const;

    QRect paintedThumb_;
    double secondsPerStep_ = 0.0;
    QString timeSeparator_ = QStringLiteral(":");
};

}  // namespace quillfen
