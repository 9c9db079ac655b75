#pragma once

#include <QListWidget>
#include <string>

namespace quillfen::platform {

// The folder list: the root of the current folder's file system, one entry per level down to the current
// folder, then its visible subfolders sorted by the locale's case-insensitive order. Paths are byte strings
// in the file system's encoding, without a trailing '/' except "/" itself.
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

    // As a double-click or Enter on the entry: when its path differs from the current folder, enters it
    // (also as the process's current directory), rebuilds, selects the new current entry and raises
    // changed() once. A folder that cannot be entered raises openFailed() with the system's message and
    // changes nothing.
    void openEntry(int index);

    // The larger of the font's text height and 16 pixels.
    int itemHeight() const;

signals:
    void changed();
    void openFailed(const QString& message);
};

}  // namespace quillfen::platform
