/*
 * Checks how the window follows a playing track: time labels, scroll bar, advance to the next
 * entry, seeking, and recovery when the output fails. Tests move a simulated device on by frames
 * and call the timer's handler themselves, so each tick happens at a known position. Every track
 * is mono with 16-bit samples, so one frame is two bytes; the device counts frames, while the bar
 * and the stream positions count bytes. Sample values tell which file is heard and where in it.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/Files.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;

class Progress : public WindowFixture {
  protected:
    // Three one-second tracks whose samples count up from 0, 10000 and 20000.
    void startWithThreeTracks() {
        // The offsets keep the three ranges apart and within 16 bits: the last track ends at 20000
        // + 7999 = 27999, below the limit of 32767.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writeWav(path(std::string(1, char('a' + i)) + ".wav"), kRate, 1,
                                 countingSamples(kFrames, static_cast<std::int16_t>(10000 * i))));
        start();
        ASSERT_EQ(form->entryCount(), 3);
    }
    // The first sample of entry i, which names its file.
    int firstSampleOf(int i) { return 10000 * (platform::fileNamePart(form->EntryPath(i))[0] - 'a'); }
};

TEST_F(Progress, LabelsShowElapsedAndTotalTime) {
    // 205 seconds is 3 minutes 25 seconds, so the total label has to carry seconds over into
    // minutes.
    ASSERT_TRUE(writeWav(path("long.wav"), kRate, 1, std::vector<std::int16_t>(205 * kRate)));
    start();
    doubleClick(0);
    form->Timer1Timer();
    EXPECT_EQ(form->Label1->text(), "00:00:00");
    EXPECT_EQ(form->Label2->text(), "00:03:25");
    const int left = form->Label1->x();
    device->advance(61 * kRate);
    form->Timer1Timer();
    EXPECT_EQ(form->Label1->text(), "00:01:01");
    EXPECT_EQ(form->Label1->x(), left);
    EXPECT_GE(form->Label1->width(), form->Label1->fontMetrics().horizontalAdvance("00:01:01"));
    // 61 seconds is 488000 frames, and the bar shows them as 976000 bytes.
    EXPECT_EQ(form->ScrollBar1->value(), 61 * kRate * 2);
}

TEST_F(Progress, AdvanceRunsThroughTheListAndStopsAfterTheLast) {
    startWithThreeTracks();
    doubleClick(0);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        device->advance(kFrames);
        form->Timer1Timer();
        EXPECT_EQ(form->itemIndex(), i);
        EXPECT_EQ(form->playback().currentFile(), form->EntryPath(i));
        EXPECT_EQ(form->Edit1->text().toStdString(), form->EntryPath(i));
        EXPECT_EQ(state(), PlayState::Playing);
        // Reading a sample also plays it, so one frame of each new track is used up here. The next
        // advance by a full track therefore overshoots by one frame, yet the following entry must
        // still begin at its first sample.
        EXPECT_EQ(nextSample(), firstSampleOf(i));
    }
    // Just before the end of the last entry, then the end: the display keeps the last tick's values.
    device->advance(kFrames - 81);
    // One frame was read above and 7919 are played here, so this tick sees frame 7920 and the bar
    // stands at byte 15840. The 1000 frames that follow outrun the remaining 80.
    form->Timer1Timer();
    const int bar = form->ScrollBar1->value();
    const QString elapsed = form->Label1->text();
    device->advance(1000);
    EXPECT_EQ(position(), length());
    // The first tick finds the end and stops; the further ones must change nothing and report
    // nothing.
    for (int tick = 0; tick < 3; ++tick) form->Timer1Timer();
    EXPECT_EQ(form->itemIndex(), 2);
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_EQ(form->ScrollBar1->value(), bar);
    EXPECT_EQ(form->Label1->text(), elapsed);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Progress, AdvanceFollowsTheSelectionNotThePlayingEntry) {
    startWithThreeTracks();
    doubleClick(0);
    // A single click moves the selection to entry 1 while entry 0 plays on. The advance counts
    // from the selection, so it goes to entry 2 and skips entry 1.
    click(1);
    device->advance(kFrames);
    form->Timer1Timer();
    EXPECT_EQ(form->itemIndex(), 2);
    EXPECT_EQ(nextSample(), firstSampleOf(2));
}

TEST_F(Progress, AdvanceToAMissingFileReportsItOnTheNextEntry) {
    startWithThreeTracks();
    doubleClick(0);
    // The file is deleted after it was listed, so the list still offers it and the failure shows
    // up only at the advance.
    std::filesystem::remove(form->EntryPath(1));
    device->advance(kFrames);
    form->Timer1Timer();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{kFileMissing});
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(form->Edit1->text().toStdString(), form->EntryPath(1));
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_EQ(position(), length());  // the finished stream stays loaded
    // A finished stream is still loaded, but the state is Stopped, so another tick must not try
    // the advance and report the file again.
    form->Timer1Timer();
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Progress, DragSeeksWhereTheThumbIsAndTheTickLeavesAHeldThumbAlone) {
    startWithThreeTracks();
    doubleClick(0);
    const int first = firstSampleOf(0);
    form->ScrollBar1->setSliderDown(true);
    form->ScrollBar1->setSliderPosition(4000);  // bytes: frame 2000
    EXPECT_EQ(nextSample(), first + 2000);
    // With the frame read above, 100 frames have played since the seek and the stream is at byte
    // 4200, while the held thumb must stay at 4000.
    device->advance(99);
    form->Timer1Timer();
    EXPECT_EQ(form->ScrollBar1->sliderPosition(), 4000);
    EXPECT_EQ(form->Label1->text(), "00:00:00");
    form->ScrollBar1->setSliderPosition(9000);
    form->ScrollBar1->setSliderDown(false);  // released at 9000
    EXPECT_EQ(nextSample(), first + 4500);
    form->Timer1Timer();
    // Once the thumb is released the tick moves the bar again: 9000 plus the two bytes of the
    // sample just read.
    EXPECT_EQ(form->ScrollBar1->value(), 9002);
}

TEST_F(Progress, SeekWhilePausedThenPlayResumesThere) {
    startWithThreeTracks();
    doubleClick(0);
    device->advance(500);
    form->Button2Click();
    form->ScrollBar1->setSliderPosition(8000);
    EXPECT_EQ(position(), 8000u);
    // A paused track yields no sample, shown as -1, although the seek has already moved its
    // position.
    EXPECT_EQ(nextSample(), -1);
    form->Button1Click();
    EXPECT_EQ(nextSample(), firstSampleOf(0) + 4000);
}

// The sound server dies under a playing track: the tick says so once and holds the track where it was
// heard; Play says it again while no server answers, and continues there once one does.
TEST_F(Progress, OutputLostWhilePlaying_SaysSoOnce_HoldsItPaused_PlayResumesWhereItWas) {
    const QStringList playFailed{kPlayFailed};
    startWithThreeTracks();
    doubleClick(0);
    device->advance(3000);
    device->setAvailable(false);
    // Several ticks pass with the output gone, yet just one message may appear: the first tick
    // pauses the track and the later ones stay silent.
    for (int i = 0; i < 5; ++i) form->Timer1Timer();
    EXPECT_EQ(dialogs.takeMessages(), playFailed);
    EXPECT_EQ(state(), PlayState::Paused);
    EXPECT_EQ(position(), 3000u * 2);
    EXPECT_EQ(form->ScrollBar1->value(), 3000 * 2);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(dialogs.takeMessages(), playFailed);
    EXPECT_EQ(state(), PlayState::Paused);
    QTest::mouseClick(form->Button3, Qt::LeftButton);  // Stop acts only while playing
    EXPECT_EQ(state(), PlayState::Paused);

    device->setAvailable(true);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), firstSampleOf(0) + 3000);
    // One more tick shows that the earlier loss is not reported again after playback has
    // recovered.
    form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Playing);
}

TEST_F(Progress, MovingTheBarWithNothingLoadedOnlyMovesTheBar) {
    start();
    form->ScrollBar1->setSliderPosition(50);
    // End takes the bar to its maximum, which is 100 while no track has set a length. The tick
    // after it must not pull the bar back.
    QTest::keyClick(form->ScrollBar1, Qt::Key_End);
    form->Timer1Timer();
    EXPECT_EQ(form->ScrollBar1->value(), 100);
    EXPECT_EQ(form->playback().stream(), 0u);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

}  // namespace
}  // namespace quillfen::testing
