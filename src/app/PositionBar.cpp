#include "app/PositionBar.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

#include "playback/TimeText.h"

namespace quillfen {

namespace {

// The bar as a screen reader sees it: a slider whose value is the elapsed time.
class PositionBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit PositionBarAccessible(PositionBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? bar()->elapsedText() : QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->secondsAt(bar()->value()); }
    QVariant minimumValue() const override { return bar()->secondsAt(bar()->minimum()); }
    QVariant maximumValue() const override { return bar()->secondsAt(bar()->maximum()); }
    QVariant minimumStepSize() const override { return bar()->secondsAt(bar()->singleStep()); }
    // A value set by an assistive tool seeks like a move of the thumb.
    void setCurrentValue(const QVariant& value) override {
        const double perStep = bar()->secondsAt(1);
        if (perStep > 0) bar()->setSliderPosition(static_cast<int>(std::lround(value.toDouble() / perStep)));
    }

  private:
    PositionBar* bar() const { return static_cast<PositionBar*>(widget()); }
};

QAccessibleInterface* positionBarAccessible(const QString& /*key*/, QObject* object) {
    if (auto* bar = qobject_cast<PositionBar*>(object)) return new PositionBarAccessible(bar);
    return nullptr;
}

}  // namespace

PositionBar::PositionBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(&positionBarAccessible), true);
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
}

void PositionBar::setTimeScale(double secondsPerStep, const QString& timeSeparator) {
    secondsPerStep_ = secondsPerStep;
    timeSeparator_ = timeSeparator;
}

QString PositionBar::elapsedText() const { return timeText(secondsAt(value()) / 86400.0, timeSeparator_); }

QRect PositionBar::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void PositionBar::sliderChange(SliderChange change) {
    if (change == SliderValueChange && !isSliderDown() && thumbRect() == paintedThumb_) return;
    QScrollBar::sliderChange(change);
}

void PositionBar::keyPressEvent(QKeyEvent* event) {
    // Qt's horizontal scroll bar takes Right for a step back; on a time line Right goes forward.
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && event->modifiers() == Qt::NoModifier) {
        const bool forward = (key == Qt::Key_Right) != isRightToLeft();
        triggerAction(forward ? SliderSingleStepAdd : SliderSingleStepSub);
        event->accept();
        return;
    }
    QScrollBar::keyPressEvent(event);
}

void PositionBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    paintedThumb_ = thumbRect();
}

}  // namespace quillfen
