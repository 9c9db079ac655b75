// A track on a file system that stops answering part-way (a mount that hung, a dying disk): the stream's
// decoder waits in the kernel for a read that never returns.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "StallingFileSystem.h"
#include "TempTree.h"
#include "WavFile.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

using namespace quillfen::testing;

constexpr unsigned kRate = 44100;

// Half a minute: only a hang takes longer.
bool heldWithin(StallingFileSystem& fs) {
    for (int i = 0; i < 3000 && fs.held() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs.held() > 0;
}

TEST(HungFile, TheStreamPlaysWhatWasRead_AndNeitherFreeNorTheEnginesEndWaitsForTheRead) {
    TempTree tree;
    ASSERT_TRUE(tree.valid());
    // 5 s of stereo: far more than the 256 KiB the view answers before it hangs.
    ASSERT_TRUE(writeWav(tree.path("t.wav"), kRate, 2, sine(5 * kRate, 2, kRate, 440)));
    StallingFileSystem fs(tree.root(), {.holds = {"lateread:/t.wav"}});
    if (!fs.skipReason().empty()) GTEST_SKIP() << fs.skipReason();
    ASSERT_TRUE(fs.mounted()) << fs.failure();

    auto device = createVirtualDevice();
    auto engine = createVirtualEngine(device);
    ASSERT_TRUE(engine->Init(-1, kRate, 0, nullptr, nullptr));
    const StreamHandle stream = engine->StreamCreateFile(false, fs.path("t.wav"), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    ASSERT_TRUE(heldWithin(fs)) << "the decoder never reached the part that hangs";
    EXPECT_GT(device->advance(kRate / 2), 0u) << "what was read before the hang plays";

    // The window's close: each returns while the read is still held, which only the view's end answers
    // (a hang here is the fault).
    EXPECT_TRUE(engine->StreamFree(stream));
    EXPECT_TRUE(engine->Free());
    engine.reset();
}

}  // namespace
}  // namespace quillfen::engine::test
