#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "EventLoop.h"
#include "FolderList.h"
#include "RecordingDialogs.h"
#include "TempTree.h"
#include "app/Startup.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"

namespace quillfen::testing {

// A window on the virtual device, started in a fresh temporary folder. The test moves the clock and
// runs the 30 ms tick itself: Timer1 still starts and stops with playback, but its ticks reach nothing.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        root_ = tree_.root();
        cwd_.emplace(root_);
    }
    void TearDown() override {
        form.reset();
        cwd_.reset();
    }

    // Creates the window in the folder as it now stands and starts it as the program does, then lets the
    // folder list and the drive picker take their answers in, unless told not to; the media controls are
    // left to the tests that publish them on a private bus.
    void start(bool settleLists = true) {
        const auto unhookTimer1 = [](TForm_player& window) {
            QObject::disconnect(window.Timer1, &QTimer::timeout, &window, nullptr);
        };
        PlayerStart started = startPlayer(windowEngine ? *windowEngine : *engine, dialogs,
                                          {.created = unhookTimer1, .mediaControls = false});
        form = std::move(started.form);
        ASSERT_EQ(started.exitStatus, std::nullopt);
        if (settleLists) {
            ASSERT_TRUE(listsSettled());
        }
    }

    // The folder list and the drive picker have their answers: the mount table, the folder's subfolders.
    bool listsSettled() {
        return runLoopUntil([&] { return !form->DriveComboBox1->busy(); }) &&
               settle(*form->DirectoryListBox1);
    }

    // Lets Timer1's own ticks reach the window, as in the program.
    void connectTimer1() {
        QObject::connect(form->Timer1, &QTimer::timeout, form.get(), &TForm_player::Timer1Timer);
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    int indexOf(const std::string& relative) const {
        for (int i = 0; i < form->entryCount(); ++i)
            if (form->EntryPath(i) == path(relative)) return i;
        return -1;
    }

    // The user double-clicks entry i (its first click selects it).
    void doubleClick(int i) {
        form->setItemIndex(i);
        form->ListBox1Click();
        form->ListBox1DblClick();
    }
    // The user selects entry i with one click.
    void click(int i) {
        form->setItemIndex(i);
        form->ListBox1Click();
    }

    // The window's tick, then what the event loop brings before the next one: the next track's
    // preparation answers from its worker in the meantime.
    void tick() {
        form->Timer1Timer();
        ASSERT_TRUE(runLoopUntil([&] { return !form->playback().gapless().working(); }));
    }

    // What sounds next: the value of the next sample played, or -1 when nothing sounds.
    int nextSample() {
        device->takeHeard();
        if (device->advance(1) == 0) return -1;
        const auto heard = device->takeHeard();
        return heard.empty() ? -1 : heard.front();
    }

    PlayState state() const { return form->playback().playState(); }
    std::uint64_t position() { return engine->ChannelGetPosition(form->playback().stream(), kPosByte); }
    std::uint64_t length() { return engine->ChannelGetLength(form->playback().stream(), kPosByte); }

    TempTree tree_;
    std::string root_;
    std::optional<CurrentFolder> cwd_;
    std::shared_ptr<engine::VirtualDevice> device = engine::createVirtualDevice();
    std::unique_ptr<AudioEngine> engine = engine::createVirtualEngine(device);
    // What the window calls instead of `engine`, when set (a stand-in that forwards to it).
    AudioEngine* windowEngine = nullptr;
    RecordingDialogs dialogs;
    std::unique_ptr<TForm_player> form;
};

}  // namespace quillfen::testing
