#include "platform/DriveComboBox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Background.h"
#include "platform/DirectoryListBox.h"
#include "platform/PathText.h"
#include "platform/ThreadSafety.h"

namespace quillfen::platform {

namespace {

constexpr int kMinimumItemHeight = 11;
// Frame and padding around the item, as the design's 13-pixel text in a 19-pixel picker.
constexpr int kFrameHeight = 6;
// How long the reading waits for the mount points' attributes; the ones not told by then stay listed.
constexpr std::chrono::milliseconds kMountPointAnswer(250);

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

// The mount points of `table` that may hold folders. Runs on a worker. Their attributes are read on a
// thread that nobody waits for beyond kMountPointAnswer: a file system that does not answer (a hung
// network or FUSE mount) holds that thread, and it and the ones after it stay listed.
std::vector<MountPoint> readFolderMounts(const std::string& table) {
    std::vector<MountPoint> mounts = parseMountTable(readWhole(table));
    struct Verdicts {
        explicit Verdicts(std::size_t count) : notFolder(count, 0) {}
        Mutex lock;
        Condition told;
        std::vector<char> notFolder GUARDED_BY(lock);
        std::size_t answered GUARDED_BY(lock) = 0;
    };
    auto verdicts = std::make_shared<Verdicts>(mounts.size());
    std::vector<std::string> paths;
    for (const MountPoint& m : mounts) paths.push_back(m.path);
    std::thread([verdicts, paths = std::move(paths)] {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool refused = !mayBeFolder(paths[i]);
            const MutexLock guard(verdicts->lock);
            verdicts->notFolder[i] = refused;
            ++verdicts->answered;
            verdicts->told.notify_all();
        }
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + kMountPointAnswer;
    MutexLock waiting(verdicts->lock);
    while (verdicts->answered < mounts.size() &&
           verdicts->told.wait_until(waiting, deadline) != std::cv_status::timeout) {
    }
    std::vector<MountPoint> folders;
    for (std::size_t i = 0; i < mounts.size(); ++i)
        if (!verdicts->notFolder[i]) folders.push_back(std::move(mounts[i]));
    return folders;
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
    mountsKnown_ = false;
    lastFolder_.clear();
    chosen_.clear();
    if (folders_) {
        connect(folders_, &DirectoryListBox::currentFolderChanged, this, &DriveComboBox::onFolderChanged);
        connect(folders_, &DirectoryListBox::openFailed, this,
                [this](const QString&, const QByteArray& path) {
                    // A remembered folder that has gone is forgotten, so the next choice enters the mount
                    // point; the picker goes back to the file system that still holds the current folder.
                    if (!chosen_.empty() && path.toStdString() == chosen_)
                        lastFolder_.erase(mountPointOf(chosen_, mounts_));
                    chosen_.clear();
                    selectMountOfCurrentFolder();
                });
        connect(folders_, &DirectoryListBox::openCancelled, this, [this] {
            chosen_.clear();
            selectMountOfCurrentFolder();
        });
    }
    readMounts();
}

void DriveComboBox::followMounts(const std::string& mountInfo) {
    mountChanges_.reset();
    mountInfo_.reset();
    runInBackground(
        this,
        [mountInfo] { return std::make_shared<UniqueFd>(::open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC)); },
        [this](std::shared_ptr<UniqueFd> opened) {
            if (!*opened) return;
            mountChanges_.reset();
            mountInfo_ = std::move(*opened);
            // The event loop polls it: an exceptional condition is POLLPRI.
            mountChanges_ = std::make_unique<QSocketNotifier>(mountInfo_.get(), QSocketNotifier::Exception);
            connect(mountChanges_.get(), &QSocketNotifier::activated, this, &DriveComboBox::rereadMounts);
        });
}

void DriveComboBox::rereadMounts() {
    if (reading_) {
        reread_ = true;  // one reading at a time; the newest table is read once this one is in
        return;
    }
    readMounts();
}

void DriveComboBox::readMounts() {
    const std::uint64_t reading = ++readings_;
    reading_ = reading;
    reread_ = false;
    runInBackground(
        this, [table = mountTable_] { return readFolderMounts(table); },
        [this, reading](std::vector<MountPoint> mounts) {
            if (reading != reading_) return;
            reading_ = 0;
            takeMounts(std::move(mounts));
            if (reread_) readMounts();
            emit mountsRead();
        });
}

void DriveComboBox::takeMounts(std::vector<MountPoint> mounts) {
    if (mountsKnown_ && mounts == mounts_) return;
    const bool first = !mountsKnown_;
    mountsKnown_ = true;
    mounts_ = std::move(mounts);
    clear();
    for (const MountPoint& m : mounts_) addItem(displayPath(m.path));
    if (first) followFont();
    if (!folders_) return;
    folders_->setMountPoints(mounts_);
    if (first)
        onFolderChanged();
    else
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
    chosen_ = target;
    folders_->openFolder(target);
}

void DriveComboBox::onFolderChanged() {
    if (!folders_ || !mountsKnown_) return;
    chosen_.clear();
    const std::string& current = folders_->currentFolder();
    if (current.empty()) return;
    lastFolder_[mountPointOf(current, mounts_)] = current;
    selectMountOfCurrentFolder();
}

}  // namespace quillfen::platform
