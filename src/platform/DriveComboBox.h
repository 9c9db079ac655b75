#pragma once

#include <QComboBox>
#include <map>
#include <string>
#include <vector>

#include "platform/MountTable.h"

namespace quillfen::platform {

class DirectoryListBox;

// The drive picker: one entry per mounted file system, shown by its mount point. Choosing one moves the
// bound folder list to the folder the program last had on it, or to its mount point.
class DriveComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // Reads the mount table (default /proc/self/mounts), hands its mount points to the folder list and
    // selects the current folder's file system. Mount points that are not folders (files bound over
    // files, as containers do for /etc/hosts) are left out.
    void bindTo(DirectoryListBox* folders, const std::string& mountTable = "/proc/self/mounts");

    // The larger of the font's text height and 11 pixels; the picker's own height follows it.
    int itemHeight() const;
    // The item height and the frame; the picker keeps this height.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void followFont();
    void selectMountOfCurrentFolder();
    void onActivated(int index);
    void onFolderChanged();

    DirectoryListBox* folders_ = nullptr;
    std::vector<MountPoint> mounts_;
    std::map<std::string, std::string> lastFolder_;  // mount point -> last folder the program had there
};

}  // namespace quillfen::platform
