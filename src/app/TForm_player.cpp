#include "app/TForm_player.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/Layout.h"
#include "platform/Dialogs.h"
#include "platform/DirectoryListBox.h"
#include "platform/DirectorySearch.h"
#include "platform/DriveComboBox.h"
#include "playback/TimeText.h"
#include "tracklist/TrackListModel.h"

namespace quillfen {

namespace {

constexpr QPoint kDesignPosition(696, 188);
constexpr QSize kDesignOuterSize(739, 576);

// The version message names the audio engine, which is built into the program, not a library file.
const QString kWrongEngineVersion = QStringLiteral("Не корректная версия аудиодвижка");
const QString kAudioInitFailed = QStringLiteral("Ошибка инициализация аудио");

// An arrow (key or button) moves the bar by this much audio, Page Up/Down and the trough by the other.
constexpr std::uint64_t kBarArrowSeconds = 5;
constexpr std::uint64_t kBarPageSeconds = 30;

// The decoded bytes of one second of a stream, 0 when there is none.
std::uint64_t bytesPerSecondOf(AudioEngine& engine, StreamHandle stream) {
    constexpr std::uint64_t kProbe = std::uint64_t{1} << 20;
    const double seconds = engine.ChannelBytes2Seconds(stream, kProbe);
    return seconds > 0 ? static_cast<std::uint64_t>(std::llround(static_cast<double>(kProbe) / seconds)) : 0;
}

QFont designFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

TForm_player::TForm_player(AudioEngine& engine, platform::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), engine_(engine), dialogs_(dialogs), timeSeparator_(systemTimeSeparator()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi_ = qRound(screen->logicalDotsPerInchY());
    createComponents();
    refresh_ =
        std::make_unique<tracklist::TrackListRefresh>(*tracks_, static_cast<tracklist::RefreshHost&>(*this));
    watch_ = new tracklist::FolderWatch(this);
    refresh_->recordFor(*watch_);
    playback_ =
        std::make_unique<PlaybackController>(engine_, static_cast<PlayerView&>(*this), timeSeparator_);
    connectEvents();
}

TForm_player::~TForm_player() {
    if (refresh_) refresh_->cancel();
    if (watch_) watch_->stop();
}

void TForm_player::createComponents() {
    setWindowTitle(QStringLiteral("quillfen"));
    setFont(fontWithHeight(designFont(), fontHeightFor(8, dpi_), QApplication::font()));
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // The controls sit on a content widget that scrolls when the window is smaller than they reach.
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->viewport()->setBackgroundRole(QPalette::Window);
    content_ = new QWidget;
    content_->setBackgroundRole(QPalette::Window);
    scroller_->setWidget(content_);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroller_);
    QWidget* const client = content_;

    const auto label = [client](QRect r) {
        auto* l = new QLabel(QStringLiteral("Time"), client);
        l->setGeometry(r);
        l->adjustSize();  // sizes itself to its text, keeping its left edge
        return l;
    };
    const auto button = [client](QRect r, const QString& caption) {
        auto* b = new QPushButton(caption, client);
        b->setGeometry(r);
        b->setAutoDefault(false);
        return b;
    };

    // Creation order is stacking order.
    Label1 = label(QRect(9, 392, 22, 13));
    Label2 = label(QRect(9, 408, 22, 13));
    Button1 = button(QRect(64, 395, 50, 25), QStringLiteral("Play"));
    Button2 = button(QRect(119, 395, 50, 25), QStringLiteral("Pause"));
    Button3 = button(QRect(176, 395, 50, 25), QStringLiteral("Stop"));

    ScrollBar1 = new PositionBar(client);
    ScrollBar1->setGeometry(1, 321, 498, 17);
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setValue(0);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setAccessibleName(QStringLiteral("Position"));

    ListBox1 = new TrackListView(client);
    ListBox1->setGeometry(240, 0, 482, 315);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setAccessibleName(QStringLiteral("Tracks"));
    tracks_ = new tracklist::TrackListModel(ListBox1);
    ListBox1->setModel(tracks_);

    Timer1 = new QTimer(this);
    Timer1->setInterval(30);
    Timer1->setTimerType(Qt::PreciseTimer);

    DriveComboBox1 = new platform::DriveComboBox(client);
    DriveComboBox1->setGeometry(0, 0, 241, 19);
    DriveComboBox1->setAccessibleName(QStringLiteral("Drives"));
    // Screen readers on Linux take a combo box's name from its text; the description says what it is.
    DriveComboBox1->setAccessibleDescription(
        QStringLiteral("File system: choosing one shows its folders in the folder list"));

    DirectoryListBox1 = new platform::DirectoryListBox(client);
    DirectoryListBox1->setGeometry(0, 16, 240, 300);
    DirectoryListBox1->setAccessibleName(QStringLiteral("Folders"));

    Edit1 = new QLineEdit(QStringLiteral("Edit1"), client);
    Edit1->setGeometry(0, 504, 649, 21);
    Edit1->setAccessibleName(QStringLiteral("Status"));
    QPalette editPalette = Edit1->palette();
    editPalette.setColor(QPalette::Base, QApplication::palette("QMenuBar").color(QPalette::Window));
    Edit1->setPalette(editPalette);

    Button4 = button(QRect(232, 395, 50, 25), QStringLiteral("Next"));
    Button5 = button(QRect(384, 392, 25, 25), QStringLiteral("+"));
    Button6 = button(QRect(416, 392, 25, 25), QStringLiteral("-"));
    Button5->setAccessibleName(QStringLiteral("Larger text"));
    Button5->setAccessibleDescription(
        QStringLiteral("Makes the text of the lists and the drive picker larger"));
    Button6->setAccessibleName(QStringLiteral("Smaller text"));
    Button6->setAccessibleDescription(
        QStringLiteral("Makes the text of the lists and the drive picker smaller"));
    nameTimeLabels();
    // Enter presses a focused button, as Space does.
    for (QPushButton* b : {Button1, Button2, Button3, Button4, Button5, Button6}) b->installEventFilter(this);

    applyListFonts();

    QWidget* tabOrder[] = {Button1,           Button2, Button3, ScrollBar1, ListBox1, DriveComboBox1,
                           DirectoryListBox1, Edit1,   Button4, Button5,    Button6};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    setTabOrder(tabOrder[std::size(tabOrder) - 1], tabOrder[0]);  // one ring

    // The folder list starts in the process's current directory.
    const std::string start = platform::currentDirectory();
    DirectoryListBox1->setCurrentFolder(start.empty() ? "/" : start);
    DriveComboBox1->bindTo(DirectoryListBox1);
    DriveComboBox1->followMounts();
    fitContentToControls();
}

void TForm_player::fitContentToControls() {
    const QRect reach = content_->childrenRect();
    content_->resize(std::max(reach.right() + 1, 1), std::max(reach.bottom() + 1, 1));
}

void TForm_player::connectEvents() {
    connect(Button1, &QPushButton::clicked, this, &TForm_player::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_player::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm_player::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm_player::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm_player::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm_player::Button6Click);
    connect(Timer1, &QTimer::timeout, this, &TForm_player::Timer1Timer);
    // The tick does something only while Playing; in every other state the timer sleeps, and so does the
    // process.
    connect(playback_.get(), &PlaybackController::stateChanged, this, [this](PlayState state) {
        if (state == PlayState::Playing && !closed_)
            Timer1->start();
        else
            Timer1->stop();
    });
    connect(DirectoryListBox1, &platform::DirectoryListBox::changed, this,
            &TForm_player::DirectoryListBox1Change);
    connect(DirectoryListBox1, &platform::DirectoryListBox::openFailed, this,
            [this](const QString& message) { dialogs_.errorBox(message); });
    connect(DirectoryListBox1, &platform::DirectoryListBox::waitingChanged, this,
            [this] { showWait(DirectoryListBox1->waitingFor()); });
    connect(ListBox1, &TrackListView::userSelected, this, &TForm_player::ListBox1Click);
    connect(watch_, &tracklist::FolderWatch::listed, this,
            [this](const std::shared_ptr<const tracklist::ListUpdate>& update) { followDisk(*update); });
    connect(watch_, &tracklist::FolderWatch::lagging, this, [this](const QString& path) {
        statusShowsCount_ = false;
        Edit1->setText(QStringLiteral("The list may lag behind changes in ") + path);
    });
    connect(ListBox1, &QAbstractItemView::doubleClicked, this, &TForm_player::ListBox1DblClick);
    connect(ListBox1, &TrackListView::userPlayed, this, &TForm_player::ListBox1DblClick);

    // Every scroll action seeks to where the user put the bar, which has taken that value already. A drag
    // seeks only the track it began on: one that started meanwhile is not thrown to the thumb's place.
    const auto dragStillOnItsTrack = [this] { return dragStream_ == playback_->stream(); };
    connect(ScrollBar1, &QAbstractSlider::sliderPressed, this, [this] { dragStream_ = playback_->stream(); });
    connect(ScrollBar1, &QAbstractSlider::actionTriggered, this, [this, dragStillOnItsTrack](int action) {
        if (action == QAbstractSlider::SliderNoAction) return;
        if (ScrollBar1->isSliderDown() && !dragStillOnItsTrack()) return;
        ScrollBar1Scroll(action, ScrollBar1->sliderPosition());
    });
    connect(ScrollBar1, &QAbstractSlider::sliderReleased, this, [this, dragStillOnItsTrack] {
        if (dragStillOnItsTrack())
            ScrollBar1Scroll(QAbstractSlider::SliderMove, ScrollBar1->sliderPosition());
    });
}

bool TForm_player::FormCreate() {
    RefreshTrackList();
    if (closed_) return true;
    if ((engine_.GetVersion() >> 16) != kEngineInterfaceVersion) {
        dialogs_.fatal(kWrongEngineVersion);
        return false;
    }
    if (!engine_.Init(-1, 44100, 0, this, nullptr)) {
        dialogs_.fatal(kAudioInitFailed);
        return false;
    }
    return true;
}

void TForm_player::showAtDesignGeometry() {
    const QScreen* screen = QGuiApplication::screenAt(kDesignPosition);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect place =
        screen ? placeOnScreen(QRect(kDesignPosition, kDesignOuterSize), screen->availableGeometry())
               : QRect(kDesignPosition, kDesignOuterSize);
    move(place.topLeft());
    resize(kDesignOuterSize);
    show();
    shown_ = true;
    // Where a window manager draws a frame, the design size is the outer size.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty()) {
        shown_ = false;
        resize(kDesignOuterSize - frame);
        shown_ = true;
    }
}

QSize TForm_player::outerSizeFor(QSize clientSize) const {
    return clientSize + (frameGeometry().size() - geometry().size());
}

void TForm_player::closeEvent(QCloseEvent* event) {
    // Off the screen first: letting go of the sound may wait a moment for a file system that hangs.
    hide();
    FormClose();
    QWidget::closeEvent(event);
}

void TForm_player::FormClose() {
    if (closed_) return;
    closed_ = true;
    refresh_->cancel();
    watch_->stop();
    Timer1->stop();
    playback_->release();
}

// ---------------------------------------------------------------------------------------------------------
// Track list

void TForm_player::RefreshTrackList() {
    // What the watch found is for the list being replaced; it follows the new one once that is complete.
    watch_->stop();
    refresh_->run();
}

void TForm_player::followDisk(const tracklist::ListUpdate& update) {
    if (closed_ || refresh_->running()) return;  // a refresh makes the list afresh and watches it after
    if (update.subfoldersChanged) DirectoryListBox1->rereadSubfolders();
    // Out of step with the rows (which cannot be while the watch follows this list): the whole list, then.
    if (!tracks_->buildsOn(update)) return watch_->resend();
    const int selected = itemIndex();
    const int top = ListBox1->verticalScrollBar()->value();
    const int rows[] = {selected, top};
    std::vector<int> moved, followers;
    bool changed = false;
    // The program's own change of the list: no choice of the user's comes of it.
    ListBox1->asProgram([&] {
        changed = tracks_->replaceRows(update, rows, moved, followers);
        if (!changed || selected < 0 || moved[0] >= 0) return;
        // The selected entry went: the one before its follower is selected, so the advance plays that one.
        const int to = followers[0] >= 0 ? followers[0] - 1 : tracks_->count() - 1;
        if (to < 0)
            ListBox1->selectionModel()->clear();
        else
            ListBox1->selectionModel()->setCurrentIndex(tracks_->index(to),
                                                        QItemSelectionModel::ClearAndSelect);
    });
    if (!changed) return;
    // The rows in view stay where they were, whatever came or went above them.
    ListBox1->verticalScrollBar()->setValue(moved[1] >= 0 ? moved[1] : std::max(followers[1], 0));
    if (statusShowsCount_) showTrackCount(tracks_->count());
}

void TForm_player::DirectoryListBox1Change() { RefreshTrackList(); }

std::string TForm_player::EntryPath(int i) const { return tracks_->EntryPath(i); }

std::string TForm_player::selectedFolder() {
    scanned_ = DirectoryListBox1->entryPath(DirectoryListBox1->selectedIndex());
    return scanned_;
}

void TForm_player::setStatus(const QString& text) {
    Edit1->setText(text);
    statusShowsCount_ = false;
}

void TForm_player::showCount(int count) {
    showTrackCount(count);
    // The list is complete, and from now on it follows the disk.
    watch_->start(scanned_, refresh_->takeRecord());
}

void TForm_player::showTrackCount(int count) {
    Edit1->setText(tracklist::countText(count));
    statusShowsCount_ = true;
}

void TForm_player::showWait(const std::string& waited) {
    if (!waited.empty()) {
        // What the line said before is what it shows again once the wait is over.
        if (waitText_.isEmpty() || Edit1->text() != waitText_) {
            beforeWait_ = Edit1->text();
            countBeforeWait_ = statusShowsCount_;
        }
        waitText_ = QStringLiteral("Waiting for ") + platform::displayPath(waited);
        statusShowsCount_ = false;
        Edit1->setText(waitText_);
        return;
    }
    // Unless something else was written meanwhile: the last writer wins.
    if (!waitText_.isEmpty() && Edit1->text() == waitText_) {
        Edit1->setText(beforeWait_);
        statusShowsCount_ = countBeforeWait_;
    }
    waitText_.clear();
}

void TForm_player::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) watch_->rereadUnwatched();
}

void TForm_player::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TForm_player::waitForEvents() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

// ---------------------------------------------------------------------------------------------------------
// Playback

void TForm_player::Button4Click() { playback_->next(); }
void TForm_player::Button1Click() { playback_->play(); }
void TForm_player::Button2Click() { playback_->pause(); }
void TForm_player::Button3Click() { playback_->stop(); }
void TForm_player::ListBox1Click() { playback_->ListBox1Click(); }
void TForm_player::ListBox1DblClick() { playback_->ListBox1DblClick(); }
void TForm_player::Timer1Timer() { playback_->Timer1Timer(); }
void TForm_player::ScrollBar1Scroll(int /*scrollCode*/, int scrollPos) { playback_->seekToBar(scrollPos); }

int TForm_player::itemIndex() const {
    const QModelIndex current = ListBox1->currentIndex();
    return current.isValid() && ListBox1->selectionModel()->isSelected(current) ? current.row() : -1;
}

void TForm_player::setItemIndex(int index) {
    if (index < 0) {
        ListBox1->asProgram([this] { ListBox1->selectionModel()->clear(); });
        return;
    }
    if (index >= tracks_->count()) return;
    const QModelIndex target = tracks_->index(index);
    ListBox1->asProgram(
        [&] { ListBox1->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect); });
    ListBox1->scrollTo(target);
}

int TForm_player::entryCount() const { return tracks_->count(); }

std::string TForm_player::entryPath(int index) const { return tracks_->EntryPath(index); }

void TForm_player::showStatusPath(const std::string& path) {
    statusShowsCount_ = false;
    Edit1->setText(platform::displayPath(path));
}

namespace {
QString waitingText(const std::string& path) {
    return QStringLiteral("Waiting for ") + platform::displayPath(path);
}
}  // namespace

void TForm_player::showStatusWaiting(const std::string& path) {
    statusShowsCount_ = false;
    Edit1->setText(waitingText(path));
}

void TForm_player::endStatusWaiting(const std::string& path) {
    if (Edit1->text() == waitingText(path)) showStatusPath(path);
}

void TForm_player::setCaption(const std::string& fileName) {
    // "[*]" is the window-modified placeholder in a title; doubled, it shows as itself.
    setWindowTitle(platform::displayPath(fileName).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

void TForm_player::setBarRange(int minimum, int maximum) {
    ScrollBar1->setTrackRange(minimum, maximum);
    // Steps are seconds of the loaded stream's audio, in the bar's units for its rate.
    const BarScale& scale = playback_->barScale();
    const std::uint64_t bytesPerSecond = bytesPerSecondOf(engine_, playback_->stream());
    ScrollBar1->setSingleStep(scale.stepsFor(kBarArrowSeconds * bytesPerSecond));
    ScrollBar1->setPageStep(scale.stepsFor(kBarPageSeconds * bytesPerSecond));
    ScrollBar1->setTimeScale(bytesPerSecond ? static_cast<double>(std::uint64_t{1} << scale.shift()) /
                                                  static_cast<double>(bytesPerSecond)
                                            : 0.0,
                             timeSeparator_);
}

void TForm_player::setBarPosition(int value) {
    // While the user holds the thumb, the thumb is theirs.
    if (!ScrollBar1->isSliderDown()) ScrollBar1->follow(value);
}

void TForm_player::setTimeTexts(const QString& elapsed, const QString& total) {
    bool changed = false;
    for (auto [label, text] : {std::pair{Label1, &elapsed}, std::pair{Label2, &total}}) {
        if (label->text() == *text) continue;  // an unchanged tick repaints nothing
        label->setText(*text);
        label->adjustSize();
        changed = true;
    }
    if (changed) nameTimeLabels();
}

void TForm_player::nameTimeLabels() {
    Label1->setAccessibleName(QStringLiteral("Elapsed time ") + Label1->text());
    Label2->setAccessibleName(QStringLiteral("Total time ") + Label2->text());
}

bool TForm_player::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == 0) {
            if (!key->isAutoRepeat() && button->isEnabled()) button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm_player::showMessage(const QString& text) { dialogs_.message(text); }

}  // namespace quillfen
