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
// Screen readers get its value as seconds of audio and hear it as a spoken time ("1 minute 5 seconds of
// 3 minutes 25 seconds"), never as a count of bar steps or a bare number of seconds. Playback tells them
// of a new place only when that text changes and at most once per second of audio; a move by the user at
// once.
class PositionBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit PositionBar(QWidget* parent);

    // How many seconds of audio one bar step stands for (0 before any track), and the time separator.
    void setTimeScale(double secondsPerStep, const QString& timeSeparator);
    double secondsAt(int value) const { return value * secondsPerStep_; }
    // The time text of the bar's value.
    QString elapsedText() const;
    // What a screen reader speaks for the bar's value.
    QString spokenText() const { return spokenTextAt(value()); }
    QString spokenTextAt(int value) const;

    // Playback has reached this value: the bar follows it, and tells screen readers only when due.
    void follow(int value);
    // A track's range, kept without a word to screen readers: the track's first place follows.
    void setTrackRange(int minimum, int maximum);
    // How many places screen readers were told of.
    int announcements() const { return announcements_; }

    // Where the thumb is drawn, in the bar's coordinates.
    QRect thumbRect() const;

  protected:
    void sliderChange(SliderChange change) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The thumb is one small size whatever the page step, which sets only how far a page moves.
    void initStyleOption(QStyleOptionSlider* option) const override;

  private:
    // The user moved the bar (a key, the mouse, the wheel or an assistive tool): told at once.
    void userMoved();
    // Sets the value without Qt's own notice of it.
    void setValueUntold(int value);
    // Tells screen readers where the bar is, as the spoken text.
    void tell();

    QRect paintedThumb_;
    double secondsPerStep_ = 0.0;
    QString timeSeparator_ = QStringLiteral(":");
    QString announcedText_;
    double announcedSeconds_ = 0.0;
    int announcements_ = 0;
};

// The whole seconds of a time, as the labels show it (to the millisecond, then down).
long long wholeSeconds(double seconds);
// "1 hour 2 minutes 5 seconds": whole seconds, the parts that are not zero ("0 seconds" for none).
QString spokenDuration(double seconds);

}  // namespace quillfen
