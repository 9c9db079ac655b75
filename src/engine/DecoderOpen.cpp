/*
 * Opens a file and picks its decoder from the first 12 bytes, peeked with readAt so that the
 * source's current offset stays put for the decoder.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "engine/Decoder.h"
#include "platform/DirectorySearch.h"

namespace quillfen::engine {

namespace {

// RIFF, RF64 (and BW64) containers whose form type is WAVE; everything else is offered to the MP3 decoder.
bool looksLikeWav(ByteSource& source) {
    char head[12];
    // A file shorter than 12 bytes or a failed read also goes to the MP3 decoder.
    if (source.readAt(head, sizeof head, 0) != static_cast<std::int64_t>(sizeof head)) return false;
    bool container = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                     std::memcmp(head, "BW64", 4) == 0;
    // Bytes 4 to 7 hold the container's size and are skipped; a RIFF file of another form, such as
    // AVI, is not taken for WAV.
    return container && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

std::unique_ptr<Decoder> openDecoder(const std::string& path, EngineError& error) {
    platform::UniqueFd fd = platform::openAnyLength(path, O_RDONLY | O_CLOEXEC);
    if (!fd) {
        error = EngineError::FileOpen;
        return nullptr;
    }
    return openDecoder(fileSource(std::move(fd)), error);
}

std::unique_ptr<Decoder> openDecoder(std::unique_ptr<ByteSource> source, EngineError& error) {
    if (looksLikeWav(*source)) return openWavDecoder(std::move(source), error);
    return openMp3Decoder(std::move(source), error);
}

}  // namespace quillfen::engine
