#pragma once

#include <QRect>
#include <QScrollBar>

namespace quillfen {

// The position bar. Playback moves its value every 30 ms, but on a track of minutes the thumb moves a
// pixel only every second or so: a value change that leaves the thumb where it was painted repaints
// nothing. Measured, repainting it on every tick was most of the player's CPU while playing.
class PositionBar : public QScrollBar {
  public:
    explicit PositionBar(QWidget* parent);

  protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect thumbRect() const;

    QRect paintedThumb_;
};

}  // namespace quillfen
