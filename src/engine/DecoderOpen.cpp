#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/Decoder.h"
#include "platform/DirectorySearch.h"

namespace quillfen::engine {

namespace {

// RIFF, RF64 (and BW64) containers whose form type is WAVE; everything else is offered to the MP3 decoder.
bool looksLikeWav(int fd) {
    char head[12];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    bool container = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                     std::memcmp(head, "BW64", 4) == 0;
    return container && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

std::unique_ptr<Decoder> openDecoder(const std::string& path, EngineError& error) {
    int fd = platform::openAnyLength(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = EngineError::FileOpen;
        return nullptr;
    }
    if (looksLikeWav(fd)) return openWavDecoder(fd, error);
    return openMp3Decoder(fd, error);
}

}  // namespace quillfen::engine
