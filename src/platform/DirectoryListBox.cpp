#include "platform/DirectoryListBox.h"

#include <unistd.h>

#include <QCollator>
#include <QEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cerrno>

#include "platform/DirectorySearch.h"
#include "platform/PathText.h"

namespace quillfen::platform {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 10;  // pixels
constexpr int kMinimumItemHeight = 16;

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

// The path the system reports for the current directory; `fallback` when it cannot say.
std::string workingDirectory(const std::string& fallback) {
    std::string cwd = currentDirectory();
    return cwd.empty() ? fallback : cwd;
}

// `folder` + '/' + `name`, without doubling the separator at "/".
std::string childPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new FolderDelegate(this));
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openEntry(row(item)); });
    current_ = workingDirectory({});
    rebuild();
}

bool DirectoryListBox::setCurrentFolder(const std::string& path) {
    if (enter(path) != 0) return false;
    rebuild();
    emit currentFolderChanged();
    return true;
}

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
    rebuild();
}

void DirectoryListBox::openEntry(int index) {
    if (index < 0 || index >= count()) return;
    openFolder(entryPath(index));
}

bool DirectoryListBox::openFolder(const std::string& path) {
    if (path.empty() || path == current_) return true;
    const std::string before = current_;
    if (const int error = enter(path); error != 0) {
        emit openFailed(qt_error_string(error));
        return false;
    }
    rebuild();
    // A link back to the current folder enters nothing new.
    if (current_ == before) return true;
    emit currentFolderChanged();
    emit changed();
    return true;
}

void DirectoryListBox::rereadSubfolders() {
    const std::string selected = entryPath(selectedIndex());
    rebuild();
    for (int i = 0; i < count(); ++i) {
        if (entryPath(i) == selected) {
            setCurrentRow(i);
            break;
        }
    }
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

int DirectoryListBox::enter(const std::string& path) {
    if (::chdir(path.c_str()) != 0) return errno;
    current_ = workingDirectory(path);
    return 0;
}

void DirectoryListBox::rebuild() {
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

    std::vector<std::string> names;
    DirectorySearch folder(current_);
    while (folder.next()) {
        if (folder.name().front() == '.' || !folder.isDirectory()) continue;
        names.emplace_back(folder.name());
    }
    QCollator order;
    order.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, std::string>> sorted;
    sorted.reserve(names.size());
    for (std::string& name : names) sorted.emplace_back(displayPath(name), std::move(name));
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        const int byLocale = order.compare(a.first, b.first);
        return byLocale != 0 ? byLocale < 0 : a.second < b.second;
    });
    for (const auto& [text, name] : sorted) add(text, childPath(current_, name), level + 1, closed);

    setCurrentRow(currentRow);
}

}  // namespace quillfen::platform
