#include "app/PositionBar.h"

#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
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
    // The spoken time is the value's text and, for readers that speak no value text (Orca through Qt's
    // bridge reads only the number), the description, which Orca speaks after the number on focus.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || t == QAccessible::Description) return bar()->spokenText();
        return QAccessibleWidget::text(t);
    }

    // Whole seconds, as the spoken text and the time label have it: Orca speaks this number on focus.
    QVariant currentValue() const override {
        return static_cast<double>(wholeSeconds(bar()->secondsAt(bar()->value())));
    }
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

// Installed while the bar sets its value: Qt's notice of it would have screen readers speak the bare
// number, and the bar tells its spoken text instead.
void dropValueNotice(QAccessibleEvent* /*event*/) {}

// Runs a change of the bar's value without Qt's notice of it. An update handler someone else installed is
// left alone, and then the change is told as Qt tells it too.
template <typename Change>
void withoutValueNotice(Change&& change) {
    if (!QAccessible::isActive()) {
        change();
        return;
    }
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&dropValueNotice);
    if (previous) {
        QAccessible::installUpdateHandler(previous);
        change();
        return;
    }
    change();
    QAccessible::installUpdateHandler(nullptr);
}

// Qt 6.4's AT-SPI bridge tells a description change with the object in place of the new text, which
// Orca cannot speak, and has no other way to hand a screen reader a text while the focus stays. So the
// bar sends that AT-SPI signal itself, with the text, as later Qt versions do, over the bridge's own
// connection and under its object's path, so that it comes from the bar as the bridge's signals do.
void sendDescriptionChange(QAccessibleInterface* accessible, const QString& text) {
    QDBusConnection bus(QStringLiteral("a11y"));  // the name Qt's bridge gives its connection
    if (!bus.isConnected()) return;
    const QString prefix = QStringLiteral("/org/a11y/atspi/accessible/");
    QDBusMessage signal = QDBusMessage::createSignal(
        prefix + QString::number(QAccessible::uniqueId(accessible)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    QDBusArgument application;  // the application's root object, as every AT-SPI event ends
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(prefix + QStringLiteral("root"));
    application.endStructure();
    signal << QStringLiteral("accessible-description") << 0 << 0 << QVariant::fromValue(QDBusVariant(text))
           << QVariant::fromValue(application);
    bus.send(signal);
}

}  // namespace

long long wholeSeconds(double seconds) {
    return static_cast<long long>(std::floor(std::llround(std::max(seconds, 0.0) * 1000.0) / 1000.0));
}

QString spokenDuration(double seconds) {
    const long long whole = wholeSeconds(seconds);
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
    // Connected before anyone else: the value is in place, and told, before the window seeks to it. Every
    // move of the user's comes here (keys, clicks, drags, the wheel, an assistive tool's value), and the
    // value Qt sets after the action is then already there, so Qt has nothing to tell.
    connect(this, &QAbstractSlider::actionTriggered, this, &PositionBar::userMoved);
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
    setValueUntold(bounded);
    if (due) tell();
}

void PositionBar::setTrackRange(int minimum, int maximum) {
    withoutValueNotice([&] { setRange(minimum, maximum); });
}

void PositionBar::userMoved() {
    if (sliderPosition() == value()) return;
    setValueUntold(sliderPosition());
    tell();
}

void PositionBar::setValueUntold(int value) {
    withoutValueNotice([&] { setValue(value); });
}

void PositionBar::tell() {
    announcedText_ = spokenText();
    announcedSeconds_ = secondsAt(value());
    ++announcements_;
    if (!QAccessible::isActive()) return;
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(this))
        sendDescriptionChange(accessible, announcedText_);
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
