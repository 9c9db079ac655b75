#include "playback/GaplessAdvance.h"

#include <utility>

#include "platform/Files.h"
#include "playback/PlaybackController.h"
#include "playback/PlayerView.h"

namespace quillfen {

OwnedStream& OwnedStream::operator=(OwnedStream&& other) noexcept {
    if (this != &other) {
        reset();
        engine_ = other.engine_;
        handle_ = other.release();
    }
    return *this;
}

StreamHandle OwnedStream::release() { return std::exchange(handle_, 0); }

void OwnedStream::reset() {
    if (handle_ != 0) engine_->StreamFree(std::exchange(handle_, 0));
}

bool GaplessAdvance::stillWhatTheAdvanceStarts() const {
    // By path, not by row: entries that come or go elsewhere in the list move the rows, not the advance.
    const int selection = view_.itemIndex();
    const int next = selection + 1;
    return view_.entryPath(selection) == selectedPath_ && next < view_.entryCount() &&
           view_.entryPath(next) == path_ && platform::fileExists(path_);
}

void GaplessAdvance::tick(StreamHandle current, std::uint64_t position, std::uint64_t length) {
    if (prepared_ && !stillWhatTheAdvanceStarts()) drop();
    if (prepared_ || position >= length ||
        engine_.ChannelBytes2Seconds(current, length - position) > kPrepareSeconds)
        return;
    const int selection = view_.itemIndex();
    if (selection + 1 >= view_.entryCount()) return;  // the last entry: nothing follows
    std::string path = view_.entryPath(selection + 1);
    if (current == triedFor_ && selection == triedSelection_ && path == triedPath_) return;
    triedFor_ = current;
    triedSelection_ = selection;
    triedPath_ = path;
    // A missing or unreadable file is left to the advance, which reports it at the moment it is due.
    if (!platform::fileExists(path)) return;
    OwnedStream next(engine_, engine_.StreamCreateFile(false, path, 0, 0, 0));
    if (!next || !engine_.ChannelQueue(current, next.get())) return;
    prepared_ = std::move(next);
    selectedPath_ = view_.entryPath(selection);
    path_ = std::move(path);
}

StreamHandle GaplessAdvance::take(const std::string& path) {
    if (!prepared_ || path != path_) {
        drop();
        return 0;
    }
    return prepared_.release();
}

void GaplessAdvance::drop() {
    prepared_.reset();
    triedFor_ = 0;  // what the user changed may have mended what failed
}

}  // namespace quillfen
