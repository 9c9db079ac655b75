/*
 * Reads a file through its descriptor, one system call per method, and adds a loop over the
 * virtual read that gathers short reads into a full one.
 */
#include "engine/ByteSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillfen::engine {

std::int64_t ByteSource::readFully(void* out, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        std::int64_t got = read(static_cast<char*>(out) + done, bytes - done);
        // Interrupted before any byte was moved, so the same read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        // Bytes already read win over the error: 8 of 12 read before a failure gives 8, which
        // looks the same to the caller as the end of the file.
        if (got < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

namespace {

class FileSource : public ByteSource {
  public:
    explicit FileSource(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    std::int64_t read(void* out, std::size_t bytes) override { return ::read(fd_.get(), out, bytes); }
    std::int64_t readAt(void* out, std::size_t bytes, std::int64_t offset) override {
        return ::pread(fd_.get(), out, bytes, offset);
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return ::lseek(fd_.get(), offset, whence); }
    std::int64_t size() override {
        struct stat st {};
        // Asked anew on each call, so a file that grows or shrinks while open shows its present
        // size.
        return ::fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
    }

  private:
    platform::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ByteSource> fileSource(platform::UniqueFd fd) {
    return std::make_unique<FileSource>(std::move(fd));
}

}  // namespace quillfen::engine
