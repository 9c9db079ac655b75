#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/FontSize.h"
#include "app/PositionBar.h"
#include "app/TrackListView.h"
#include "engine/api/AudioEngine.h"
#include "platform/PathText.h"
#include "playback/PlaybackController.h"
#include "playback/PlayerView.h"
#include "tracklist/FolderWatch.h"
#include "tracklist/TrackListRefresh.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QPushButton;
class QScrollBar;
class QTimer;

namespace quillfen {

namespace platform {
class Dialogs;
class DirectoryListBox;
class DriveComboBox;
}  // namespace platform
namespace tracklist {
class FolderWatch;
class TrackListModel;
}  // namespace tracklist

// What the file-open component is configured with; no handler ever opens it.
struct OpenDialogSettings {
    bool hideReadOnly = true;
    bool allowMultiSelect = true;
    bool enableSizing = true;
};

// The main window. Controls and handlers keep their designer names; the playback logic lives in
// PlaybackController and the scan in TrackListRefresh, the window only wires them to its controls.
class TForm_player : public QWidget, private PlayerView, private tracklist::RefreshHost {
    Q_OBJECT
  public:
    TForm_player(AudioEngine& engine, platform::Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm_player() override;

    // Start-up: the first scan, then the engine's version test and start. Returns false after a fatal
    // error has been shown; the caller then ends the process.
    bool FormCreate();
    // Shows the window at its design place and outer size, moved in only as far as needed to be wholly
    // on the screen.
    void showAtDesignGeometry();

    // Handlers, in declaration order.
    void Button4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void FormClose();
    void ScrollBar1Scroll(int scrollCode, int scrollPos);
    void Timer1Timer();
    void ListBox1DblClick();
    void Button5Click();
    void DirectoryListBox1Change();
    void ListBox1Click();
    void FormCanResize(int newWidth, int newHeight);
    void Button6Click();

    void RefreshTrackList();
    std::string EntryPath(int i) const;

    // What keeps the track list following the disk.
    tracklist::FolderWatch& folderWatch() const { return *watch_; }

    const PlaybackController& playback() const { return *playback_; }
    PlaybackController& playback() { return *playback_; }
    const FontSizes& fontSizes() const { return fonts_; }
    bool closed() const { return closed_; }

    // PlayerView, public for tests.
    int itemIndex() const override;
    void setItemIndex(int index) override;
    int entryCount() const override;

    // What the controls sit on: it scrolls when they reach past the window's client area.
    QScrollArea* clientArea() const { return scroller_; }

    // Components, in declaration order.
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    PositionBar* ScrollBar1;
    TrackListView* ListBox1;
    OpenDialogSettings OpenDialog1;
    QTimer* Timer1;
    platform::DriveComboBox* DriveComboBox1;
    platform::DirectoryListBox* DirectoryListBox1;
    QLineEdit* Edit1;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void createComponents();
    void connectEvents();
    void changeTextSize(int delta);
    // Whether one row of each list still fits its list at the sizes given.
    bool rowsFit(const FontSizes& sizes) const;
    // The content is as large as the controls reach, so the window scrolls to every one of them.
    void fitContentToControls();
    void applyListFonts();
    // The time labels' accessible names: what each is, then its text.
    void nameTimeLabels();
    // The tree changed on disk: the list follows `update` with the user's place kept.
    void followDisk(const tracklist::ListUpdate& update);
    // The status line names what a file system keeps the folder list waiting for, without a box; empty:
    // the wait is over.
    void showWait(const std::string& waited);
    // The window's outer size for a client size, with the frame where a window manager draws one.
    QSize outerSizeFor(QSize clientSize) const;

    // PlayerView
    std::string entryPath(int index) const override;
    void showStatusPath(const std::string& path) override;
    void showStatusWaiting(const std::string& path) override;
    void endStatusWaiting(const std::string& path) override;
    void setCaption(const std::string& fileName) override;
    void setBarRange(int minimum, int maximum) override;
    void setBarPosition(int value) override;
    void setTimeTexts(const QString& elapsed, const QString& total) override;
    void showMessage(const QString& text) override;

    // RefreshHost
    std::string selectedFolder() override;
    void setStatus(const QString& text) override;
    void showCount(int count) override;
    void processEvents() override;
    void waitForEvents() override;
    // The status line shows how many tracks the list holds, and says so again as the list follows the disk.
    void showTrackCount(int count);

    AudioEngine& engine_;
    platform::Dialogs& dialogs_;
    QScrollArea* scroller_ = nullptr;
    QWidget* content_ = nullptr;
    // The stream a drag of the thumb began on: it alone is sought by the drag and its release.
    StreamHandle dragStream_ = 0;
    tracklist::TrackListModel* tracks_ = nullptr;
    std::unique_ptr<tracklist::TrackListRefresh> refresh_;
    tracklist::FolderWatch* watch_ = nullptr;
    std::string scanned_;            // the folder the newest refresh read
    bool statusShowsCount_ = false;  // the status line shows the list's count (showTrackCount)
    QString waitText_;               // the status line's notice of a wait, while there is one
    QString beforeWait_;
    bool countBeforeWait_ = false;
    std::unique_ptr<PlaybackController> playback_;
    FontSizes fonts_;
    int dpi_ = 96;
    // The locale's time separator, read once at start-up.
    const QString timeSeparator_;
    bool closed_ = false;
    bool shown_ = false;
};

}  // namespace quillfen
