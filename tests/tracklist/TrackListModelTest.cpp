#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <string>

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

TEST(TrackListModel, CompactListKeepsAtMost24BytesPerEntryOverItsPath) {
    TrackListModel model;
    for (int i = 0; i < 100000; ++i)
        model.append("/home/someone/Music/Artist/Album/" + std::to_string(i) + ".mp3");
    model.flush();
    model.compact();
    const double overhead =
        static_cast<double>(model.storageBytes() - model.pathBytes()) / static_cast<double>(model.count());
    EXPECT_LE(overhead, 24.0);
}

}  // namespace
}  // namespace quillfen::tracklist::testing
