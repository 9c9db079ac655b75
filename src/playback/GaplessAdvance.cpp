#include "playback/GaplessAdvance.h"

#include <utility>

#include "platform/Background.h"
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

GaplessAdvance::GaplessAdvance(AudioEngine& engine, const PlayerView& view) : engine_(engine), view_(view) {}

GaplessAdvance::~GaplessAdvance() = default;

bool GaplessAdvance::stillWhatTheAdvanceStarts() const {
    // By path, not by row: entries that come or go elsewhere in the list move the rows, not the advance.
    const int selection = view_.itemIndex();
    const int next = selection + 1;
    return view_.entryPath(selection) == selectedPath_ && next < view_.entryCount() &&
           view_.entryPath(next) == path_;
}

void GaplessAdvance::tick(StreamHandle current, std::uint64_t position, std::uint64_t length) {
    if ((prepared_ || opening_) && !stillWhatTheAdvanceStarts()) drop();
    if (prepared_ && !checking_) {
        // A file deleted before the end must not be heard: the advance reports it missing instead.
        checking_ = true;
        stillThere_->ask();
    }
    if (prepared_ || opening_ || position >= length ||
        engine_.ChannelBytes2Seconds(current, length - position) > kPrepareSeconds)
        return;
    const int selection = view_.itemIndex();
    if (selection + 1 >= view_.entryCount()) return;  // the last entry: nothing follows
    std::string path = view_.entryPath(selection + 1);
    if (current == triedFor_ && selection == triedSelection_ && path == triedPath_) return;
    triedFor_ = current;
    triedSelection_ = selection;
    triedPath_ = path;
    opening_ = true;
    selectedPath_ = view_.entryPath(selection);
    path_ = path;
    // A missing or unreadable file is left to the advance, which reports it at the moment it is due.
    platform::runInBackground(
        &answers_,
        [open = engine_.Opener(), path = std::move(path)]() -> std::unique_ptr<OpenedFile> {
            return platform::fileExists(path) ? open(path) : nullptr;
        },
        [this, generation = generation_, current](std::unique_ptr<OpenedFile> file) {
            opened(generation, current, std::move(file));
        });
}

void GaplessAdvance::opened(std::uint64_t generation, StreamHandle current,
                            std::unique_ptr<OpenedFile> file) {
    if (generation != generation_) return letGoInBackground(std::move(file));
    opening_ = false;
    if (!file) return;
    OwnedStream next(engine_, engine_.StreamCreateOpened(std::move(file)));
    // Too late when `current` has given its last sample: the advance then opens the entry itself.
    if (!next || !engine_.ChannelQueue(current, next.get())) return;
    prepared_ = std::move(next);
    // One thread per prepared entry tests it again on every tick, rather than one thread a tick.
    stillThere_ = std::make_unique<platform::RepeatingWorker>(
        &answers_, [path = path_] { return platform::fileExists(path); },
        [this, generation = generation_](bool exists) {
            if (generation != generation_) return;
            checking_ = false;
            if (!exists) drop();
        });
}

StreamHandle GaplessAdvance::take(const std::string& path) {
    if (!prepared_ || path != path_) {
        drop();
        return 0;
    }
    stillThere_.reset();
    checking_ = false;
    ++generation_;  // the prepared stream is the caller's now: a late answer about it is let go
    return prepared_.release();
}

void GaplessAdvance::drop() {
    prepared_.reset();
    stillThere_.reset();
    opening_ = false;
    checking_ = false;
    ++generation_;
    triedFor_ = 0;  // what the user changed may have mended what failed
}

}  // namespace quillfen
