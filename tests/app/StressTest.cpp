#include <unistd.h>

#include <QLineEdit>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "Messages.h"
#include "ResidentMemory.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 400;

// Random user actions against the window on the virtual device, with the player's invariants checked
// after every one of them.
class Stress : public WindowFixture {
  protected:
    void writeTree() {
        std::filesystem::create_directories(path("sub/deeper"));
        for (const char* name : {"a.wav", "b.WAV", "sub/c.wav", "sub/deeper/d.wav"}) writeTrack(name);
        std::ofstream(path("sub/notes.mp3")) << "not audio\n";
    }
    void writeTrack(const std::string& name) {
        ASSERT_TRUE(writeWav(path(name), kRate, 1, countingSamples(kFrames, 1)));
    }

    // The message one action may show, when the action names its target file.
    QStringList expectedFor(const std::string& file) {
        std::error_code ec;
        target_ = file + " (" + std::to_string(std::filesystem::file_size(file, ec)) + " bytes)";
        if (!std::filesystem::is_regular_file(file, ec)) return {kFileMissing};
        if (file.ends_with("notes.mp3") || std::filesystem::file_size(file, ec) < 44) return {kLoadFailed};
        return {};
    }

    void checkInvariants(int action) {
        SCOPED_TRACE("action " + std::to_string(action) + ", last kinds:" + history_);
        const StreamHandle current = form->playback().stream();
        if (current != 0) {
            seen_.insert(current);
            ASSERT_NE(engine->ChannelGetLength(current, kPosByte), kEngineError)
                << "Stream names a freed stream";
            ASSERT_LE(engine->ChannelGetPosition(current, kPosByte),
                      engine->ChannelGetLength(current, kPosByte));
        }
        for (const StreamHandle old : seen_) {
            if (old == current) continue;
            ASSERT_EQ(engine->ChannelGetLength(old, kPosByte), kEngineError) << "two streams alive";
        }

        // The state tells the truth: only Playing may sound, and Playing sounds until the end.
        device->takeHeard();
        const std::uint64_t before = current ? engine->ChannelGetPosition(current, kPosByte) : 0;
        const std::uint64_t played = device->advance(1);
        switch (form->playback().playState()) {
            case PlayState::Playing:
                // A stream that lived through an output loss may have been cut off, as by a server that went
                // away. Otherwise it sounds, or it has just run out (a file cut short while it played) and
                // then stands at its end, where the tick sees it.
                if (before < engine->ChannelGetLength(current, kPosByte) && outputAvailable_ &&
                    current != toggledUnder_ && played == 0) {
                    std::error_code ec;
                    ASSERT_EQ(engine->ChannelGetPosition(current, kPosByte),
                              engine->ChannelGetLength(current, kPosByte))
                        << "Playing but silent at " << before << " of "
                        << engine->ChannelGetLength(current, kPosByte) << " in "
                        << form->playback().currentFile() << " ("
                        << std::filesystem::file_size(form->playback().currentFile(), ec) << " bytes)";
                }
                break;
            case PlayState::Paused:
            case PlayState::Stopped:
                ASSERT_EQ(played, 0u) << "sounding while not Playing";
                break;
        }
    }

    std::set<StreamHandle> seen_;
    bool outputAvailable_ = true;
    StreamHandle toggledUnder_ = 0;
    std::string history_;
    std::string target_;
};

TEST_F(Stress, TenThousandRandomActionsKeepTheInvariants) {
    writeTree();
    start();
    std::mt19937 random(20261216);
    const auto pick = [&](int n) {
        return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    const std::vector<std::string> files = {"a.wav", "b.WAV", "sub/c.wav", "sub/deeper/d.wav"};
    [[maybe_unused]] long rssAtWarmUp = 0;

    for (int action = 0; action < 10'000; ++action) {
        QStringList expected;
        bool checkMessages = false;
        const int kind = pick(14);
        history_ += " " + std::to_string(kind);
        if (history_.size() > 60) history_.erase(0, history_.size() - 60);
        switch (kind) {
            case 0:
                form->Button1Click();
                break;
            case 1:
                form->Button2Click();
                break;
            case 2:
                form->Button3Click();
                break;
            case 3: {
                const int i = form->itemIndex();
                if (i < form->entryCount() - 1) {
                    expected = expectedFor(form->EntryPath(i + 1));
                    checkMessages = outputAvailable_;
                }
                form->Button4Click();
                break;
            }
            case 4:
                click(pick(form->entryCount()));
                break;
            case 5:
                if (form->entryCount() > 0) {
                    const int i = pick(form->entryCount());
                    expected = expectedFor(form->EntryPath(i));
                    checkMessages = outputAvailable_;
                    doubleClick(i);
                }
                break;
            case 6:
                form->ScrollBar1Scroll(0, pick(form->ScrollBar1->maximum() + 1));
                break;
            case 7: {
                // Stay inside the test's folder: the levels above it reach the whole file system.
                const int i = pick(form->DirectoryListBox1->count());
                if (form->DirectoryListBox1->entryPath(i).starts_with(root_)) {
                    form->DirectoryListBox1->openEntry(i);
                    ASSERT_TRUE(settle(*form->DirectoryListBox1));
                }
                break;
            }
            case 8:
            case 9:
                form->Timer1Timer();
                break;
            case 10:
                device->advance(static_cast<std::uint64_t>(pick(300)));
                break;
            case 11:
                std::filesystem::remove(path(files[pick(4)]));
                break;
            case 12: {
                const std::string victim = path(files[pick(4)]);
                // Only ever shorter: growing a cut header back with zeros would make it no WAV at all.
                std::error_code ec;
                const auto size = static_cast<int>(std::filesystem::file_size(victim, ec));
                if (!ec && size > 0) std::filesystem::resize_file(victim, pick(size));
                break;
            }
            case 13:
                if (pick(20) == 0) {
                    outputAvailable_ = !outputAvailable_;
                    toggledUnder_ = form->playback().stream();
                    device->setAvailable(outputAvailable_);
                } else {
                    writeTrack(files[pick(4)]);
                }
                break;
        }
        const QStringList shown = dialogs.takeMessages();
        if (checkMessages) {
            ASSERT_EQ(shown, expected) << "action " << action << " on " << target_ << ", engine error "
                                       << static_cast<int>(engine::lastEngineError(*engine));
        }
        ASSERT_LE(shown.size(), 1) << "action " << action;
        checkInvariants(action);
        if (HasFatalFailure()) return;
        if (action == 1000) rssAtWarmUp = residentKiB();
    }
    // Memory settles: ten thousand actions must not leak their way up. Under AddressSanitizer freed memory
    // sits in quarantine, so there LeakSanitizer is the check instead.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(residentKiB() - rssAtWarmUp, 32 * 1024);
#endif
}

}  // namespace
}  // namespace quillfen::testing
