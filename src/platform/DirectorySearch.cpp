/*
 * Reads a directory through raw getdents64 calls into one buffer and hands out its records one at
 * a time, with lazy answers on whether an entry is a folder or a link. next() must return true
 * before an entry can be asked about; it forgets the previous entry's answers, and the first
 * question afterwards works them out and keeps them. entry_ points into the read buffer, so
 * moving, closing and refilling have to keep the two in step. Two free functions deal with path
 * text of unlimited length.
 */
#include "platform/DirectorySearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace quillfen::platform {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kStatFlags = AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

}  // namespace

DirectorySearch::DirectorySearch(UniqueFd fd, int error, DirectoryProbe* probe)
    : fd_(std::move(fd)), error_(error), probe_(probe) {
    if (probe_ && fd_) ++probe_->opened;
}

DirectorySearch::DirectorySearch(const char* path, DirectoryProbe* probe)
    : DirectorySearch(UniqueFd(::open(path, kOpenFlags)), 0, probe) {
    if (!fd_) error_ = errno;
}

DirectorySearch DirectorySearch::openAnyLength(const std::string& path, DirectoryProbe* probe) {
    // The qualifier is needed: inside this member the bare name would find the member itself.
    UniqueFd fd = platform::openAnyLength(path, kOpenFlags);
    // Taken at once, before another call can overwrite errno.
    const int error = fd ? 0 : errno;
    return DirectorySearch(std::move(fd), error, probe);
}

// entry_ stays valid because the heap buffer changes owner without changing address. The source
// loses its entry too, so it can't reach into a buffer it no longer has.
DirectorySearch::DirectorySearch(DirectorySearch&& other) noexcept
    : fd_(std::move(other.fd_)),
      error_(std::exchange(other.error_, 0)),
      buffer_(std::move(other.buffer_)),
      position_(std::exchange(other.position_, 0)),
      filled_(std::exchange(other.filled_, 0)),
      entry_(std::exchange(other.entry_, nullptr)),
      isDirectory_(std::exchange(other.isDirectory_, -1)),
      isLink_(other.isLink_),
      probe_(other.probe_) {}

DirectorySearch& DirectorySearch::operator=(DirectorySearch&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        error_ = std::exchange(other.error_, 0);
        buffer_ = std::move(other.buffer_);
        position_ = std::exchange(other.position_, 0);
        filled_ = std::exchange(other.filled_, 0);
        entry_ = std::exchange(other.entry_, nullptr);
        isDirectory_ = std::exchange(other.isDirectory_, -1);
        isLink_ = other.isLink_;
        probe_ = other.probe_;
    }
    return *this;
}

DirectorySearch::~DirectorySearch() { close(); }

void DirectorySearch::close() {
    fd_.reset();
    buffer_.reset();
    position_ = filled_ = 0;
    entry_ = nullptr;
    isDirectory_ = -1;
}

bool DirectorySearch::next() {
    if (!fd_) return false;
    // -1 marks both cached answers as stale; without it the new entry would inherit those of the
    // one before.
    isDirectory_ = -1;
    for (;;) {
        if (position_ >= filled_) {
            // getdents64 itself, not readdir: a DIR costs an fcntl per folder, a fifth of a warm walk's
            // system calls on album-sized folders.
            if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
            if (probe_) ++probe_->reads;
            const ssize_t got = ::getdents64(fd_.get(), buffer_.get(), kBufferBytes);
            // End and read error both stop here. position_ still equals or exceeds filled_, so a
            // further call asks the kernel again.
            if (got <= 0) {
                entry_ = nullptr;
                return false;
            }
            position_ = 0;
            filled_ = static_cast<std::size_t>(got);
        }
        entry_ = reinterpret_cast<dirent64*>(buffer_.get() + position_);
        // Records vary in length. With 72 bytes read as three records of 24, position_ goes 24,
        // 48, 72, and the next call refills. Advancing before the dot test lets `continue` move
        // on.
        position_ += entry_->d_reclen;
        const char* n = entry_->d_name;
        // Names such as ".git" and "..." pass; only the exact "." and ".." are skipped.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        return true;
    }
}

void DirectorySearch::resolve() {
    // Only the type: a network file system answers from what it has, without a round trip.
    const auto typeOf = [this](int flags) -> unsigned {
        struct statx st {};
        if (probe_) ++probe_->stats;
        // 0 equals no S_IF value, so an entry that can't be read counts as neither folder nor
        // link.
        if (::statx(fd_.get(), entry_->d_name, flags | kStatFlags, STATX_TYPE, &st) != 0) return 0;
        return st.stx_mode & S_IFMT;
    };
    unsigned char type = this->type();
    if (type == DT_UNKNOWN) {
        const unsigned mode = typeOf(AT_SYMLINK_NOFOLLOW);
        // DT_REG here just means "neither": sockets, pipes and failed reads land on it too.
        type = mode == S_IFDIR ? DT_DIR : mode == S_IFLNK ? DT_LNK : DT_REG;
    }
    isLink_ = type == DT_LNK;
    // The second read follows the link. A link of unknown type therefore takes two reads, a known
    // folder none.
    isDirectory_ = type == DT_DIR || (isLink_ && typeOf(0) == S_IFDIR);
}

bool DirectorySearch::isDirectory() {
    if (!entry_) return false;
    if (isDirectory_ < 0) resolve();
    return isDirectory_ == 1;
}

bool DirectorySearch::isLink() {
    if (!entry_) return false;
    // isDirectory_ guards isLink_ as well, since resolve() sets both.
    if (isDirectory_ < 0) resolve();
    return isLink_;
}

DirectorySearch DirectorySearch::openChild(const char* name) const {
    // No system call is made here to set errno, so the error is supplied.
    if (!fd_) return DirectorySearch(UniqueFd(), EBADF, probe_);
    UniqueFd fd(::openat(fd_.get(), name, kOpenFlags));
    const int error = fd ? 0 : errno;
    return DirectorySearch(std::move(fd), error, probe_);
}

std::optional<DirectoryId> DirectorySearch::id() const {
    struct stat st;
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return DirectoryId{st.st_dev, st.st_ino};
}

UniqueFd openAnyLength(const std::string& path, int flags) {
    if (path.size() < PATH_MAX) return UniqueFd(::open(path.c_str(), flags));
    // Every part but the last is a folder; each is cut at a '/' so that it stays below the limit.
    UniqueFd folder(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t begin = path.find_first_not_of('/');
    while (folder && begin != std::string::npos && path.size() - begin >= PATH_MAX) {
        // With a PATH_MAX of 4096 and begin at 1, the search runs back from index 4096, so a part
        // has at most 4095 bytes and leaves room for the terminator.
        const std::size_t cut = path.rfind('/', begin + PATH_MAX - 1);
        // In an absolute path the search may find the leading '/', which lies before begin and
        // cuts nothing off.
        if (cut == std::string::npos || cut < begin) {
            errno = ENAMETOOLONG;  // one name longer than the limit
            return UniqueFd();
        }
        const std::string part = path.substr(begin, cut - begin);
        // openat runs before reset() closes the old folder, which it still needs as its base.
        folder.reset(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        begin = path.find_first_not_of('/', cut);
    }
    if (!folder) return UniqueFd();
    // Nothing but slashes left means the folder reached is itself the target, hence ".".
    return UniqueFd(::openat(folder.get(), begin == std::string::npos ? "." : path.c_str() + begin, flags));
}

std::string currentDirectory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE alone means the buffer was too small: 256 bytes become 512, then 1024. Other
        // errors would not go away with more room.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace quillfen::platform
