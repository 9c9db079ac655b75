#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"

namespace quillfen::engine {

// Where a decoder reads its file's bytes: the file itself, or in tests a source that fails on cue. Used by
// one thread at a time (the decoder's); every call may block on the file system.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Reads up to `bytes` at the current offset and moves past them, as read(2): the bytes read (fewer
    // than asked is no error), 0 at the end, -1 with errno set on an error.
    virtual std::int64_t read(void* out, std::size_t bytes) = 0;

    // Reads at `offset` without moving the current offset, as pread(2).
    virtual std::int64_t readAt(void* out, std::size_t bytes, std::int64_t offset) = 0;

    // Moves the current offset as lseek(2) does; the new offset, or -1.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;

    // The size in bytes now, or -1.
    virtual std::int64_t size() = 0;

    // Reads until `bytes` are read, the end, or an error: the bytes read, -1 on an error before any.
    std::int64_t readFully(void* out, std::size_t bytes);
};

// The file open on `fd`.
std::unique_ptr<ByteSource> fileSource(platform::UniqueFd fd);

}  // namespace quillfen::engine
