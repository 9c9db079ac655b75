#pragma once

#include <QListView>
#include <QWidget>
#include <memory>
#include <string>

#include "app/FontSize.h"
#include "app/PositionBar.h"
#include "platform/PathText.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackController.h"
#include "playback/PlayerView.h"
#include "tracklist/TrackListRefresh.h"

class QLabel;
class QLineEdit;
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
class TrackListModel;
}

// The track list view: tells selection changes the user makes (mouse, keys, type-ahead) apart from the
// program's own, which must not count as a click.
class TrackListView : public QListView {
    Q_OBJECT
  public:
    explicit TrackListView(QWidget* parent);
    bool userActing() const { return userActing_ > 0; }
    void keyboardSearch(const QString& search) override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Runs an input handler of the base class as the user's own action.
    template <typename Handler>
    void asUser(Handler&& handler) {
        ++userActing_;
        handler();
        --userActing_;
    }

    int userActing_ = 0;
};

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
    // Shows the window at its design place and outer size.
    void showAtDesignGeometry();

    // Handlers, in declaration order.
    void Button4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Player();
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

    const PlaybackController& playback() const { return *playback_; }
    PlaybackController& playback() { return *playback_; }
    const FontSizes& fontSizes() const { return fonts_; }
    bool closed() const { return closed_; }

    // PlayerView, public for tests.
    int itemIndex() const override;
    void setItemIndex(int index) override;
    int entryCount() const override;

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
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createComponents();
    void connectEvents();
    void changeTextSize(int delta);
    void applyListFonts();
    // The window's outer size for a client size, with the frame where a window manager draws one.
    QSize outerSizeFor(QSize clientSize) const;

    // PlayerView
    std::string entryPath(int index) const override;
    void showStatusPath(const std::string& path) override;
    void setCaption(const std::string& fileName) override;
    void setBarRange(int minimum, int maximum) override;
    void setBarPosition(int value) override;
    void setTimeTexts(const QString& elapsed, const QString& total) override;
    void showMessage(const QString& text) override;

    // RefreshHost
    std::string selectedFolder() override;
    void setStatus(const QString& text) override;
    void processEvents() override;

    AudioEngine& engine_;
    platform::Dialogs& dialogs_;
    tracklist::TrackListModel* tracks_ = nullptr;
    std::unique_ptr<tracklist::TrackListRefresh> refresh_;
    std::unique_ptr<PlaybackController> playback_;
    FontSizes fonts_;
    int dpi_ = 96;
    bool closed_ = false;
    bool shown_ = false;
};

using platform::displayPath;

}  // namespace quillfen
