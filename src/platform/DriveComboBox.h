#pragma once

#include <QComboBox>
#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MountTable.h"
#include "platform/UniqueFd.h"

namespace quillfen::platform {

class DirectoryListBox;

// The drive picker: one entry per mounted file system, shown by its mount point. Choosing one moves the
// bound folder list to the folder the program last had on it, or to its mount point. The mount table is
// read on a worker; the entries come when it has been read.
class DriveComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // Reads the mount table (default /proc/self/mounts), hands its mount points to the folder list and
    // selects the current folder's file system. Mount points that are not folders (files bound over
    // files, as containers do for /etc/hosts) are left out; one whose file system does not answer soon
    // is listed.
    void bindTo(DirectoryListBox* folders, const std::string& mountTable = "/proc/self/mounts");

    // From now on the entries follow file systems as they are mounted and unmounted: the kernel marks
    // `mountInfo` (a /proc mount table) for poll(2) with POLLPRI and POLLERR at each change.
    void followMounts(const std::string& mountInfo = "/proc/self/mountinfo");
    // Reads the mount table again; the entries change only when the file systems did, the current one
    // stays selected.
    void rereadMounts();
    // Whether the mount table is being read.
    bool busy() const { return reading_; }

    // The larger of the font's text height and 11 pixels; the picker's own height follows it.
    int itemHeight() const;
    // The item height and the frame; the picker keeps this height.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // A reading of the mount table has been taken in.
    void mountsRead();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void followFont();
    void readMounts();
    void takeMounts(std::vector<MountPoint> mounts);
    void selectMountOfCurrentFolder();
    void onActivated(int index);
    void onFolderChanged();

    DirectoryListBox* folders_ = nullptr;
    std::vector<MountPoint> mounts_;
    bool mountsKnown_ = false;
    std::map<std::string, std::string> lastFolder_;  // mount point -> last folder the program had there
    std::string chosen_;                             // the folder a choice of this picker waits for
    std::string mountTable_ = "/proc/self/mounts";
    std::uint64_t reading_ = 0;  // the newest reading's number while it is out, else 0
    std::uint64_t readings_ = 0;
    bool reread_ = false;  // the table changed while a reading was out
    UniqueFd mountInfo_;
    std::unique_ptr<QSocketNotifier> mountChanges_;  // after the descriptor: goes before it is closed
};

}  // namespace quillfen::platform
