#pragma once

#include <QListWidget>
#include <string>
#include <vector>

#include "platform/MountTable.h"

namespace quillfen::platform {

// The folder list: the root of the current folder's file system, one entry per level down to the current
// folder, then its visible subfolders sorted by the locale's case-insensitive order. Paths are byte strings
// in the file system's encoding, without a trailing '/' except "/" itself. The current folder is the path
// the system reports once it is entered, so links in it are resolved.
// The process's current directory is part of this list's state: entering a folder (setCurrentFolder,
// openEntry, openFolder) makes it the process's current directory, and nothing else in the program
// changes that. The track scan of a refresh with nothing selected reads it.
class DirectoryListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit DirectoryListBox(QWidget* parent = nullptr);

    // Makes `path` the current folder without raising changed(): used at start-up. Returns false (and
    // changes nothing) when it cannot be entered.
    bool setCurrentFolder(const std::string& path);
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
    // changes nothing.
    void openEntry(int index);
    // The same for any folder: what the drive picker uses. False when it cannot be entered.
    bool openFolder(const std::string& path);

    // Reads the current folder's subfolders again (they changed on disk), keeping the selected entry
    // where it still is; no change event.
    void rereadSubfolders();

    // The larger of the font's text height and 16 pixels.
    int itemHeight() const;

  signals:
    // The current folder changed, by the user or by the program (setCurrentFolder); raised before changed().
    void currentFolderChanged();
    void changed();
    void openFailed(const QString& message);

  protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Enters `path` as the process's current directory; the errno on failure, else 0 and current_ set.
    int enter(const std::string& path);
    void rebuild();

    std::string current_;
    std::vector<MountPoint> mounts_{{"/", ""}};
};

}  // namespace quillfen::platform
