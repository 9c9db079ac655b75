#include "app/PositionBar.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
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
    // The spoken time is the value's text and, for readers that speak no value text, the description.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || t == QAccessible::Description) return bar()->spokenText();
        return QAccessibleWidget::text(t);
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

// Installed only while playback moves the bar quietly, when the bar's value change is all there is to tell.
void dropQuietBarValueChange(QAccessibleEvent* /*event*/) {}

}  // namespace

QString spokenDuration(double seconds) {
    const auto whole =
        static_cast<long long>(std::floor(std::llround(std::max(seconds, 0.0) * 1000.0) / 1000.0));
    const long long parts[] = {whole / 3600, whole / 60 % 60, whole % 60};
    const char* const units[] = {"hour", "minute", "second"};
    QStringList words;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] == 0 && !(i == 2 && words.isEmpty())) continue;
        words << QStringLiteral("%1 %2%3").arg(parts[i]).arg(QLatin1String(units[i]),
                                                             parts[i] == 1 ? QString() : QStringLiteral("s"));
    }
    return words.join(QLatin1Char(' '));
}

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

QString PositionBar::spokenTextAt(int value) const {
    if (secondsPerStep_ <= 0) return QStringLiteral("no track");
    // The bar ends one step short of the track's length.
    return spokenDuration(secondsAt(value)) + QStringLiteral(" of ") +
           spokenDuration(secondsAt(maximum()) + secondsPerStep_);
}

void PositionBar::follow(int value) {
    const int bounded = std::clamp(value, minimum(), maximum());
    if (bounded == this->value()) return;
    // The cheap test first: this runs on every tick.
    const bool due =
        std::abs(secondsAt(bounded) - announcedSeconds_) >= 1.0 && spokenTextAt(bounded) != announcedText_;
    if (due) {
        setValue(bounded);
        return;
    }
    // Only while the value is set; an update handler someone else installed is left alone, and then the
    // change is told as Qt tells it.
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&dropQuietBarValueChange);
    if (previous) {
        QAccessible::installUpdateHandler(previous);
        setValue(bounded);
        return;
    }
    quiet_ = true;
    setValue(bounded);
    quiet_ = false;
    QAccessible::installUpdateHandler(nullptr);
}

void PositionBar::initStyleOption(QStyleOptionSlider* option) const {
    QScrollBar::initStyleOption(option);
    option->pageStep = 0;
}

QRect PositionBar::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void PositionBar::sliderChange(SliderChange change) {
    if (change == SliderValueChange && !quiet_) {
        announcedText_ = spokenText();
        announcedSeconds_ = secondsAt(value());
        ++announcements_;
    }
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
