// Feeds arbitrary bytes as a file to the engine's open, length, seek and decode path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/Engine.h"

using namespace quillfen;

namespace {

struct Rig {
    std::shared_ptr<engine::VirtualDevice> device = engine::createVirtualDevice();
    std::unique_ptr<AudioEngine> audio = engine::createVirtualEngine(device);
    Rig() {
        device->setKeepHeard(false);
        audio->Init(-1, 44100, 0, nullptr, nullptr);
    }
};

// A memfd stands in for the file, so nothing touches the disk; its /proc path is a real path to open.
struct MemoryFile {
    int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    MemoryFile file;
    if (file.fd < 0 || ::write(file.fd, data, size) != static_cast<ssize_t>(size)) return 0;

    const StreamHandle stream = rig.audio->StreamCreateFile(false, file.path(), 0, 0, 0);
    if (stream == 0) return 0;
    const std::uint64_t length = rig.audio->ChannelGetLength(stream, kPosByte);
    if (length == kEngineError) __builtin_trap();
    rig.audio->ChannelPlay(stream, false);
    rig.device->advance(4096);
    // Seek to a point chosen by the input, then play out a bounded stretch.
    const std::uint64_t target =
        size >= 8 ? (static_cast<std::uint64_t>(data[size - 1]) * length) / 255 : length / 2;
    rig.audio->ChannelSetPosition(stream, target, kPosByte);
    rig.device->advance(1 << 16);
    if (rig.audio->ChannelGetPosition(stream, kPosByte) > length) __builtin_trap();
    rig.audio->StreamFree(stream);
    return 0;
}
