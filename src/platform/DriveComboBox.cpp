#include "platform/DriveComboBox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/DirectoryListBox.h"
#include "platform/PathText.h"

namespace quillfen::platform {

namespace {

constexpr int kMinimumItemHeight = 11;
// Frame and padding around the item, as the design's 13-pixel text in a 19-pixel picker.
constexpr int kFrameHeight = 6;

// Rows of the drop-down list at the picker's item height.
class DriveDelegate : public QStyledItemDelegate {
  public:
    explicit DriveDelegate(DriveComboBox* picker) : QStyledItemDelegate(picker), picker_(picker) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), picker_->itemHeight()};
    }

  private:
    DriveComboBox* picker_;
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only a mount point known to be something else is refused; one that cannot be examined stays listed.
bool mayBeFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

}  // namespace

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new DriveDelegate(this));
    connect(this, &QComboBox::activated, this, &DriveComboBox::onActivated);
    followFont();
}

void DriveComboBox::bindTo(DirectoryListBox* folders, const std::string& mountTable) {
    if (folders_) disconnect(folders_, nullptr, this, nullptr);
    folders_ = folders;
    mountTable_ = mountTable;
    mounts_ = parseMountTable(readWhole(mountTable));
    std::erase_if(mounts_, [](const MountPoint& m) { return !mayBeFolder(m.path); });
    lastFolder_.clear();

    clear();
    for (const MountPoint& m : mounts_) addItem(displayPath(m.path));
    followFont();
    if (!folders_) return;

    folders_->setMountPoints(mounts_);
    connect(folders_, &DirectoryListBox::currentFolderChanged, this, &DriveComboBox::onFolderChanged);
    onFolderChanged();
}

void DriveComboBox::followMounts(const std::string& mountInfo) {
    mountChanges_.reset();
    mountInfo_ = UniqueFd(::open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC));
    if (!mountInfo_) return;
    // The event loop polls it: an exceptional condition is POLLPRI.
    mountChanges_ = std::make_unique<QSocketNotifier>(mountInfo_.get(), QSocketNotifier::Exception);
    connect(mountChanges_.get(), &QSocketNotifier::activated, this, &DriveComboBox::rereadMounts);
}

void DriveComboBox::rereadMounts() {
    std::vector<MountPoint> mounts = parseMountTable(readWhole(mountTable_));
    std::erase_if(mounts, [](const MountPoint& m) { return !mayBeFolder(m.path); });
    if (mounts == mounts_) return;
    mounts_ = std::move(mounts);
    clear();
    for (const MountPoint& m : mounts_) addItem(displayPath(m.path));
    if (folders_) folders_->setMountPoints(mounts_);
    selectMountOfCurrentFolder();
}

int DriveComboBox::itemHeight() const { return std::max(fontMetrics().height(), kMinimumItemHeight); }

QSize DriveComboBox::sizeHint() const { return {QComboBox::sizeHint().width(), itemHeight() + kFrameHeight}; }

QSize DriveComboBox::minimumSizeHint() const {
    return {QComboBox::minimumSizeHint().width(), itemHeight() + kFrameHeight};
}

void DriveComboBox::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) followFont();
}

void DriveComboBox::followFont() {
    setFixedHeight(sizeHint().height());
    if (view()) view()->doItemsLayout();
}

void DriveComboBox::selectMountOfCurrentFolder() {
    if (!folders_) return;
    const std::string mount = mountPointOf(folders_->currentFolder(), mounts_);
    const auto found =
        std::find_if(mounts_.begin(), mounts_.end(), [&](const MountPoint& m) { return m.path == mount; });
    if (found != mounts_.end()) setCurrentIndex(static_cast<int>(found - mounts_.begin()));
}

void DriveComboBox::onActivated(int index) {
    if (!folders_ || index < 0 || index >= static_cast<int>(mounts_.size())) return;
    const std::string mount = mounts_[static_cast<size_t>(index)].path;
    const auto last = lastFolder_.find(mount);
    const std::string target = last != lastFolder_.end() ? last->second : mount;
    if (!folders_->openFolder(target)) {
        // The picker goes back to the file system that still holds the current folder, and a remembered
        // folder that has gone is forgotten so the next choice enters the mount point.
        lastFolder_.erase(mount);
        selectMountOfCurrentFolder();
    }
}

void DriveComboBox::onFolderChanged() {
    if (!folders_) return;
    const std::string& current = folders_->currentFolder();
    if (current.empty()) return;
    lastFolder_[mountPointOf(current, mounts_)] = current;
    selectMountOfCurrentFolder();
}

}  // namespace quillfen::platform
