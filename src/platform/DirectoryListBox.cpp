#include "platform/DirectoryListBox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/Background.h"
#include "platform/DirectorySearch.h"
#include "platform/PathText.h"
#include "platform/WorkingDirectory.h"

namespace quillfen::platform {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 10;  // pixels
constexpr int kMinimumItemHeight = 16;
// How long the list waits for a file system before it says so.
constexpr int kWaitNoticeMs = 500;
// Attribute reads of entries whose type the listing did not give, at once: on a network or FUSE file
// system each is a round trip.
constexpr std::size_t kAttributeReaders = 8;

using Subfolders = std::vector<std::pair<QString, std::string>>;

// Indents each entry by its depth and gives every entry the list's item height.
class FolderDelegate : public QStyledItemDelegate {
  public:
    explicit FolderDelegate(DirectoryListBox* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return {natural.width() + indent(index), list_->itemHeight()};
    }

  private:
    static int indent(const QModelIndex& index) { return index.data(kLevelRole).toInt() * kIndentPerLevel; }

    DirectoryListBox* list_;
};

// `folder` + '/' + `name`, without doubling the separator at "/".
std::string childPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool isFolderAt(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The visible subfolders of `folder`, sorted as the list shows them. Runs on a worker: every call here may
// block on the file system.
Subfolders readSubfolders(DirectorySearch folder) {
    std::vector<std::string> names, untyped;
    while (folder.next()) {
        if (folder.name().front() == '.') continue;
        const unsigned char type = folder.type();
        if (type == DT_DIR)
            names.emplace_back(folder.name());
        else if (type == DT_UNKNOWN || type == DT_LNK)
            untyped.emplace_back(folder.name());
    }
    if (!untyped.empty()) {
        std::vector<char> isFolder(untyped.size(), 0);
        std::atomic<std::size_t> next{0};
        const auto read = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < untyped.size();)
                isFolder[i] = isFolderAt(folder.fd(), untyped[i]);
        };
        std::vector<std::jthread> readers;
        for (std::size_t r = 1; r < std::min(kAttributeReaders, untyped.size()); ++r)
            readers.emplace_back(read);
        read();
        readers.clear();  // joins
        for (std::size_t i = 0; i < untyped.size(); ++i)
            if (isFolder[i]) names.push_back(std::move(untyped[i]));
    }
    QCollator order;
    order.setCaseSensitivity(Qt::CaseInsensitive);
    Subfolders sorted;
    sorted.reserve(names.size());
    for (std::string& name : names) sorted.emplace_back(displayPath(name), std::move(name));
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        const int byLocale = order.compare(a.first, b.first);
        return byLocale != 0 ? byLocale < 0 : a.second < b.second;
    });
    return sorted;
}

struct Entered {
    int error = 0;
    std::shared_ptr<const UniqueFd> folder;
    std::string path;  // as the system names it
};

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent), workingDirectory_(std::make_shared<WorkingDirectory>()) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new FolderDelegate(this));
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openEntry(row(item)); });
    waitNotice_.setSingleShot(true);
    waitNotice_.setInterval(kWaitNoticeMs);
    connect(&waitNotice_, &QTimer::timeout, this, [this] {
        waitingFor_ = timed_;
        emit waitingChanged();
    });
    // The kernel keeps the current directory's name: no file system is asked.
    current_ = currentDirectory();
    workingDirectory_->shown(nullptr, current_);
    rebuild(false);
    if (!current_.empty()) list(nullptr);
}

DirectoryListBox::~DirectoryListBox() = default;

void DirectoryListBox::setCurrentFolder(const std::string& path) { enter(path, false); }

const std::string& DirectoryListBox::currentFolder() const { return current_; }

int DirectoryListBox::selectedIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

std::string DirectoryListBox::entryPath(int index) const {
    const QListWidgetItem* entry = item(index);
    if (!entry) return {};
    return entry->data(kPathRole).toByteArray().toStdString();
}

void DirectoryListBox::setMountPoints(std::vector<MountPoint> mounts) {
    mounts_ = std::move(mounts);
    rebuild(true);
}

void DirectoryListBox::openEntry(int index) {
    if (index < 0 || index >= count()) return;
    openFolder(entryPath(index));
}

void DirectoryListBox::openFolder(const std::string& path) {
    if (path.empty()) return;
    if (path == current_) {
        if (!entering_) return;
        cancelEntering();
        emit openCancelled();
        return;
    }
    enter(path, true);
}

void DirectoryListBox::enter(const std::string& path, bool announce) {
    if (path == current_ && !announce) {
        cancelEntering();
        rereadSubfolders();
        emit currentFolderChanged();
        return;
    }
    const std::uint64_t generation = ++generation_;
    entering_ = Entering{generation, path, announce};
    workingDirectory_->entering(generation);
    followWait();
    runInBackground(
        this,
        [path, generation, keeper = workingDirectory_] {
            Entered result;
            auto folder =
                std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!*folder) {
                result.error = errno;
                keeper->settle();
                return result;
            }
            result.error = keeper->enter(generation, folder);
            if (result.error != 0) return result;
            result.path = pathOf(*folder);
            if (result.path.empty()) result.path = path;
            result.folder = std::move(folder);
            return result;
        },
        [this, generation](Entered result) {
            if (!entering_ || entering_->generation != generation) {
                // Given up for a newer choice: where this call left the current directory is undone.
                if (result.error == 0) settleWorkingDirectory();
                emit lateAnswerDropped();
                return;
            }
            const Entering done = *entering_;
            entering_.reset();
            if (result.error != 0) {
                followWait();
                if (done.announce)
                    emit openFailed(qt_error_string(result.error), QByteArray::fromStdString(done.path));
                return;
            }
            const std::string before = current_;
            current_ = result.path;
            workingDirectory_->shown(result.folder, current_);
            // A link back to the current folder enters nothing new.
            if (current_ == before && done.announce) {
                followWait();
                return;
            }
            subfolders_.clear();
            rebuild(false);
            list(result.folder);
            emit currentFolderChanged();
            if (done.announce) emit changed();
        });
}

void DirectoryListBox::cancelEntering() {
    if (!entering_) return;
    entering_.reset();
    workingDirectory_->entering(++generation_);  // one no worker has: the list's own folder is the target
    settleWorkingDirectory();
    followWait();
}

void DirectoryListBox::settleWorkingDirectory() {
    // A worker of its own: the undoing may wait on the file system too.
    std::thread([keeper = workingDirectory_] { keeper->settle(); }).detach();
}

void DirectoryListBox::list(std::shared_ptr<const UniqueFd> opened) {
    const std::uint64_t generation = ++listGeneration_;
    listing_ = true;
    relist_ = false;
    followWait();
    // A descriptor of the folder just entered saves opening it again; it is read from its start once.
    UniqueFd own(opened ? ::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0) : -1);
    runInBackground(
        this,
        [path = current_, own = std::make_shared<UniqueFd>(std::move(own))]() mutable {
            return readSubfolders(*own ? DirectorySearch(std::move(*own)) : DirectorySearch(path));
        },
        [this, generation](Subfolders sorted) {
            if (generation != listGeneration_) return;
            listing_ = false;
            subfolders_ = std::move(sorted);
            rebuild(true);
            if (relist_)
                list(nullptr);
            else
                followWait();
        });
}

void DirectoryListBox::rereadSubfolders() {
    if (current_.empty()) return;
    if (listing_) {
        relist_ =
            true;  // one read at a time: a folder that does not answer holds one thread, not one per change
        return;
    }
    list(nullptr);
}

int DirectoryListBox::itemHeight() const { return std::max(fontMetrics().height(), kMinimumItemHeight); }

void DirectoryListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    // The uniform item size is cached; drop it so the rows follow the new font.
    if (event->type() == QEvent::FontChange) doItemsLayout();
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openEntry(selectedIndex());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryListBox::followWait() {
    const std::string waited = entering_ ? entering_->path : listing_ ? current_ : std::string();
    if (waited == timed_) return;  // the same wait goes on
    // A notice names one folder; another one waited for gets its own delay.
    timed_ = waited;
    if (!waitingFor_.empty()) {
        waitingFor_.clear();
        emit waitingChanged();
    }
    if (waited.empty())
        waitNotice_.stop();
    else
        waitNotice_.start();
}

void DirectoryListBox::rebuild(bool keepSelection) {
    const std::string selected = keepSelection ? entryPath(selectedIndex()) : std::string();
    clear();
    if (current_.empty()) return;

    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirIcon);
    auto add = [this](const QString& text, const std::string& path, int level, const QIcon& icon) {
        auto* entry = new QListWidgetItem(icon, text, this);
        entry->setData(kPathRole, QByteArray::fromStdString(path));
        entry->setData(kLevelRole, level);
    };

    const std::string root = mountPointOf(current_, mounts_);
    add(displayPath(root), root, 0, open);
    int level = 0;
    for (size_t start = root.size(); start < current_.size();) {
        if (current_[start] == '/') ++start;
        const size_t end = std::min(current_.find('/', start), current_.size());
        if (end > start)
            add(displayPath(std::string_view(current_).substr(start, end - start)), current_.substr(0, end),
                ++level, open);
        start = end;
    }
    const int currentRow = count() - 1;
    for (const auto& [text, name] : subfolders_) add(text, childPath(current_, name), level + 1, closed);

    for (int i = 0; !selected.empty() && i < count(); ++i) {
        if (entryPath(i) == selected) {
            setCurrentRow(i);
            return;
        }
    }
    setCurrentRow(currentRow);
}

}  // namespace quillfen::platform
