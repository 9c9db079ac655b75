#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <limits>
#include <string>
#include <vector>

#include "tracklist/TrackListModel.h"

namespace quillfen::tracklist::testing {
namespace {

TEST(TrackListModel, QueuedEntriesBecomeRowsInOneInsertionAtFlush) {
    TrackListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.append("/music/a.mp3");
    model.append("/music/b.mp3");
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.EntryPath(0), "");
    model.flush();
    model.flush();  // nothing queued: no empty insertion
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1);

    model.append("/music/c.wav");
    model.flush();
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 2);
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(model.EntryPath(0), "/music/a.mp3");
    EXPECT_EQ(model.EntryPath(2), "/music/c.wav");
    for (int outside : {-1, 3, 1000}) EXPECT_EQ(model.EntryPath(outside), "") << outside;

    model.append("/music/queued.mp3");
    model.clear();
    EXPECT_EQ(model.count(), 0);
    model.flush();
    EXPECT_EQ(model.count(), 0);  // the queued entry went with the clear
}

TEST(TrackListModel, TextIsABlankThenThePathWithInvalidBytesReplacedWhileEntryPathKeepsThem) {
    TrackListModel model;
    const std::string path = "/m\xc3\xbcsic/a=b/bad\xff\xfe.mp3";
    model.append(path);
    model.append("");
    model.flush();
    const QModelIndex row = model.index(0);
    const QString expected = QStringLiteral(" /m\u00fcsic/a=b/bad\ufffd\ufffd.mp3");
    EXPECT_EQ(model.data(row, Qt::DisplayRole).toString(), expected);
    EXPECT_EQ(model.data(row, Qt::AccessibleTextRole).toString(), expected);
    EXPECT_FALSE(model.data(row, Qt::DecorationRole).isValid());
    EXPECT_EQ(model.EntryPath(0), path);
    EXPECT_EQ(model.EntryPath(1), "");
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral(" "));
}

// Released at once or a few at a time, as a scan does between its yields.
TEST(TrackListModel, HeldEntriesFollowTheQueuedOnesInTheirOrder) {
    for (const std::size_t step : {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(step);
        TrackListModel model;
        model.append("/m/a/", "1.mp3");
        model.hold("/m/a/", "1.wav");
        model.hold("/m/a/", "2.wav");
        model.append("/m/b/", "2.mp3");
        model.hold("/m/b/", "3.wav");
        model.flush();
        EXPECT_EQ(model.count(), 2);
        int steps = 1;
        while (!model.releaseHeld(step)) ++steps;
        EXPECT_EQ(steps, step == 1 ? 3 : step == 2 ? 2 : 1);
        EXPECT_EQ(model.count(), 2);  // queued, not shown, until the flush
        model.flush();
        std::vector<std::string> paths;
        for (int i = 0; i < model.count(); ++i) paths.push_back(model.EntryPath(i));
        EXPECT_EQ(paths, (std::vector<std::string>{"/m/a/1.mp3", "/m/b/2.mp3", "/m/a/1.wav", "/m/a/2.wav",
                                                   "/m/b/3.wav"}));
        EXPECT_TRUE(model.releaseHeld(step));  // nothing left
        EXPECT_EQ(model.queued(), 0);
    }
}

// A folder's path is kept once: on album-like paths the whole list takes less than half their bytes,
// and every path comes back byte for byte, across the storage's internal chunks and folder runs.
TEST(TrackListModel, KeepsEachFolderOnceAndGivesEveryPathBackExactly) {
    TrackListModel model;
    const auto folder = [](int f) {
        return "/home/someone/Music/Artist \xff" + std::to_string(f / 10) + "/Album " + std::to_string(f) +
               "/";
    };
    const auto name = [](int f, int t) { return std::to_string(t) + " Track " + std::to_string(f) + ".mp3"; };
    for (int f = 0; f < 10000; ++f) {
        for (int t = 0; t < 8; ++t) {
            if (t % 3 == 2)
                model.hold(folder(f), name(f, t));
            else
                model.append(folder(f), name(f, t));
        }
    }
    model.releaseHeld();
    model.flush();
    model.compact();
    ASSERT_EQ(model.count(), 80000);
    EXPECT_LE(model.storageBytes() * 2, model.pathBytes());
    int row = 0;
    for (bool held : {false, true})
        for (int f = 0; f < 10000; ++f)
            for (int t = 0; t < 8; ++t)
                if ((t % 3 == 2) == held) {
                    ASSERT_EQ(model.EntryPath(row++), folder(f) + name(f, t)) << row;
                }
}

}  // namespace
}  // namespace quillfen::tracklist::testing
