#pragma once

#include <QListWidget>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/MountTable.h"
#include "platform/UniqueFd.h"

namespace quillfen::platform {

class WorkingDirectory;

// The folder list: the root of the current folder's file system, one entry per level down to the current
// folder, then its visible subfolders sorted by the locale's case-insensitive order. Paths are byte strings
// in the file system's encoding, without a trailing '/' except "/" itself. The current folder is the path
// the system reports once it is entered, so links in it are resolved.
// The GUI thread never waits for a file system here: entering a folder and listing its subfolders run on
// workers, and their answers come through the event loop. The root and the levels show at once; the
// subfolders when their listing arrives. A newer choice takes over from one still waiting, whose late
// answer is dropped.
// The process's current directory is part of this list's state: entering a folder (setCurrentFolder,
// openEntry, openFolder) makes it the process's current directory, and nothing else in the program
// changes that. The track scan of a refresh with nothing selected reads it.
class DirectoryListBox : public QListWidget {
    Q_OBJECT
  public:
    // Starts in the process's current directory.
    explicit DirectoryListBox(QWidget* parent = nullptr);
    ~DirectoryListBox() override;

    // Enters `path` without raising changed(): used at start-up. When it cannot be entered nothing changes
    // and nothing is reported.
    void setCurrentFolder(const std::string& path);
    const std::string& currentFolder() const;

    // -1 when nothing is selected.
    int selectedIndex() const;
    // The path bytes of entry `index`; empty for -1 or out of range.
    std::string entryPath(int index) const;

    // The mounted file systems; the root entry is the mount point that holds the current folder. The
    // default is "/" alone. Rebuilds the entries.
    void setMountPoints(std::vector<MountPoint> mounts);

    // As a double-click or Enter on the entry: when its path differs from the current folder, enters it
    // (also as the process's current directory), rebuilds, selects the new current entry and raises
    // changed() once. A folder that cannot be entered raises openFailed() with the system's message and
    // changes nothing. The current folder's own entry only cancels a choice still waiting.
    void openEntry(int index);
    // The same for any folder: what the drive picker uses.
    void openFolder(const std::string& path);

    // Reads the current folder's subfolders again (they changed on disk), keeping the selected entry
    // where it still is; no change event.
    void rereadSubfolders();

    // Whether a folder is being entered or the subfolders read.
    bool busy() const { return entering_.has_value() || listing_; }
    // What the list has waited for longer than the notice's delay: the folder being entered or listed;
    // empty while nothing has.
    const std::string& waitingFor() const { return waitingFor_; }

    // The larger of the font's text height and 16 pixels.
    int itemHeight() const;

  signals:
    // The current folder changed, by the user or by the program (setCurrentFolder); raised before changed().
    void currentFolderChanged();
    void changed();
    void openFailed(const QString& message, const QByteArray& path);
    // A choice still waiting was given up by choosing the current folder again.
    void openCancelled();
    // waitingFor() changed.
    void waitingChanged();
    // The answer to a choice given up for a newer one came, and was dropped; the process's current
    // directory had been put back by then.
    void lateAnswerDropped();

  protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Entering {
        std::uint64_t generation = 0;
        std::string path;
        bool announce = true;  // changed() and openFailed() when answered
    };
    void enter(const std::string& path, bool announce);
    void cancelEntering();
    // Puts the process's current directory back where the list is, should a late answer have moved it.
    void settleWorkingDirectory();
    // Reads the current folder's subfolders; `opened` is the folder's descriptor when one is at hand.
    void list(std::shared_ptr<const UniqueFd> opened);
    // The entries from the current folder, the mount points and the last listing, keeping the selected
    // path when it is still there.
    void rebuild(bool keepSelection);
    void followWait();

    std::string current_;
    std::vector<MountPoint> mounts_{{"/", ""}};
    std::vector<std::pair<QString, std::string>> subfolders_;  // shown text, name; sorted
    std::shared_ptr<WorkingDirectory> workingDirectory_;
    std::uint64_t generation_ = 0;  // of the newest choice or listing; older answers are dropped
    std::optional<Entering> entering_;
    bool listing_ = false;
    bool relist_ = false;  // the subfolders changed while a listing was out
    std::uint64_t listGeneration_ = 0;
    QTimer waitNotice_;
    std::string timed_;  // what waitNotice_ runs for
    std::string waitingFor_;
};

}  // namespace quillfen::platform
