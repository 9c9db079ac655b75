// Read faults under the decoders, injected through their byte source: a read error (EIO) at the start, in
// the middle and in the last frame, short reads, and a file truncated while it plays. The stream on the
// virtual device must end cleanly at what was decoded, and the next stream must play as if nothing had
// happened.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "TestFiles.h"
#include "engine/Decoder.h"
#include "engine/Stream.h"
#include "engine/VirtualOutput.h"

namespace quillfen::engine::test {
namespace {

// The shared test signals, WAV writer and temporary tree.
using namespace quillfen::testing;

constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0} / 2;

enum class Fault { None, ErrorFrom, ShortReadsFrom, TruncatedAt };

// What goes wrong from which file offset on; a plan takes effect once armed, after the decoder opened.
struct FaultPlan {
    Fault fault = Fault::None;
    std::int64_t at = 0;
    bool armed = false;
};

class FaultySource : public ByteSource {
  public:
    FaultySource(std::unique_ptr<ByteSource> file, const FaultPlan& plan)
        : file_(std::move(file)), plan_(plan) {}

    std::int64_t read(void* out, std::size_t bytes) override {
        std::int64_t here = file_->seek(0, SEEK_CUR);
        if (!allow(here, bytes)) return failure();
        return file_->read(out, bytes);
    }
    std::int64_t readAt(void* out, std::size_t bytes, std::int64_t offset) override {
        if (!allow(offset, bytes)) return failure();
        return file_->readAt(out, bytes, offset);
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return file_->seek(offset, whence); }
    std::int64_t size() override {
        return plan_.armed && plan_.fault == Fault::TruncatedAt ? plan_.at : file_->size();
    }
    std::int64_t offset() { return file_->seek(0, SEEK_CUR); }

  private:
    // Cuts `bytes` to what may be read at `offset`; false when the read fails or finds the end there.
    bool allow(std::int64_t offset, std::size_t& bytes) {
        if (!plan_.armed || plan_.fault == Fault::None) return true;
        const auto before = static_cast<std::size_t>(std::max<std::int64_t>(plan_.at - offset, 0));
        switch (plan_.fault) {
            case Fault::ErrorFrom:
            case Fault::TruncatedAt:
                // The bytes before the fault come as a short read; the next read meets it.
                if (before == 0) return false;
                bytes = std::min(bytes, before);
                return true;
            case Fault::ShortReadsFrom:
                // An odd count: most reads end inside a sample.
                if (before == 0) bytes = std::min<std::size_t>(bytes, 7);
                return true;
            case Fault::None:
                break;
        }
        return true;
    }
    std::int64_t failure() {
        if (plan_.fault == Fault::TruncatedAt) return 0;
        errno = EIO;
        return -1;
    }

    std::unique_ptr<ByteSource> file_;
    const FaultPlan& plan_;
};

class ReadFaults : public ::testing::Test {
  protected:
    struct Played {
        std::vector<std::int16_t> heard;
        bool endedAtLength = false;
    };

    // Opens `path` through a faulty source, arms `plan` (at the offset the decoder reached when `at` < 0,
    // else at that fraction of the file) and plays the stream to its end on the device.
    Played play(const std::string& path, FaultPlan& plan, double at) {
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd);
        auto faulty = std::make_unique<FaultySource>(fileSource(std::move(fd)), plan);
        FaultySource& source = *faulty;
        const std::int64_t size = source.size();
        EngineError error = EngineError::None;
        auto decoder = openDecoder(std::move(faulty), error);
        if (!decoder) {
            ADD_FAILURE() << "not opened: " << describe(error);
            return {};
        }
        plan.at = at < 0 ? source.offset() : static_cast<std::int64_t>(at * static_cast<double>(size));
        plan.armed = true;
        Stream stream(std::move(decoder), *output);
        device->takeHeard();
        EXPECT_TRUE(stream.play());
        device->advance(kToTheEnd);
        return {device->takeHeard(), stream.position() == stream.lengthFrames()};
    }

    std::shared_ptr<VirtualDevice> device = createVirtualDevice();
    std::shared_ptr<OutputDevice> output = asOutputDevice(device);
    TempTree dir;
};

TEST_F(ReadFaults, StreamEndsCleanlyAtWhatWasDecoded_AndTheNextStreamPlaysWhole) {
    // MP3 above the decoder's 64 KiB read-ahead, so that the faults land in reads made while it plays.
    std::string wav = dir.path("ten_seconds.wav");
    writeWav(wav, 44100, 2, testSignal(441000, 2, 44100));
    std::string mp3 = dir.path("ten_seconds.mp3");
    encodeMp3(wav, mp3, "-b 128");

    struct Case {
        const char* name;
        Fault fault;
        double at;        // fraction of the file; < 0: the first read after opening
        double minHeard;  // share of the whole decode that must be heard
    };
    const Case cases[] = {
        {"read error at the start", Fault::ErrorFrom, -1, 0},
        {"read error in the middle", Fault::ErrorFrom, 0.5, 0.45},
        {"read error in the last frame", Fault::ErrorFrom, 0.9995, 0.98},
        {"short reads from the middle on", Fault::ShortReadsFrom, 0.5, 1},
        {"truncated in the middle while playing", Fault::TruncatedAt, 0.5, 0.45},
    };
    for (const std::string& path : {wav, mp3}) {
        FaultPlan clean;
        const std::vector<std::int16_t> whole = play(path, clean, 0).heard;
        ASSERT_GT(whole.size(), 400000u) << path;
        for (const Case& c : cases) {
            SCOPED_TRACE(path + ": " + c.name);
            FaultPlan plan{c.fault};
            const Played faulty = play(path, plan, c.at);
            EXPECT_TRUE(faulty.endedAtLength);
            ASSERT_LE(faulty.heard.size(), whole.size());
            EXPECT_TRUE(std::equal(faulty.heard.begin(), faulty.heard.end(), whole.begin()))
                << "what was heard is not the start of the file's audio";
            EXPECT_GE(static_cast<double>(faulty.heard.size()),
                      c.minHeard * static_cast<double>(whole.size()))
                << faulty.heard.size() << " of " << whole.size() << " samples heard";
            // The fault really was met: only short reads give everything.
            if (c.fault != Fault::ShortReadsFrom) {
                EXPECT_LT(faulty.heard.size(), whole.size());
            }
            FaultPlan none;
            EXPECT_TRUE(play(path, none, 0).heard == whole) << "the next stream after the fault";
        }
    }
}

}  // namespace
}  // namespace quillfen::engine::test
