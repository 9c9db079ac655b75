#include "app/PositionBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace quillfen {

PositionBar::PositionBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

QRect PositionBar::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void PositionBar::sliderChange(SliderChange change) {
    if (change == SliderValueChange && !isSliderDown() && thumbRect() == paintedThumb_) return;
    QScrollBar::sliderChange(change);
}

void PositionBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    paintedThumb_ = thumbRect();
}

}  // namespace quillfen
