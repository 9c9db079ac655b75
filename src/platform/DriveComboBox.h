#pragma once

#include <QComboBox>
#include <map>
#include <string>
#include <vector>

namespace quillfen::platform {

class DirectoryListBox;

// One mounted file system that holds files.
struct MountPoint {
    std::string path;  // the mount point, bytes
    std::string type;  // the file system type
};

// The mounted file systems of a mount table in /proc/self/mounts format that hold files, pseudo file
// systems left out, "/" always present, in table order with duplicates removed.
std::vector<MountPoint> parseMountTable(const std::string& text);

// The mount point in `mounts` that holds `path`: the longest mount-point prefix.
std::string mountPointOf(const std::string& path, const std::vector<MountPoint>& mounts);

// The drive picker: one entry per mounted file system, shown by its mount point. Choosing one moves the
// bound folder list to the folder the program last had on it, or to its mount point.
class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // Reads the mount table (default /proc/self/mounts) and selects the current folder's file system.
    void bindTo(DirectoryListBox* folders, const std::string& mountTable = "/proc/self/mounts");

    // The larger of the font's text height and 11 pixels; the picker's own height follows it.
    int itemHeight() const;

private:
    void onActivated(int index);
    void onFolderChanged();

    DirectoryListBox* folders_ = nullptr;
    std::vector<MountPoint> mounts_;
    std::map<std::string, std::string> lastFolder_;  // mount point -> last folder the program had there
};

}  // namespace quillfen::platform
