#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Random changes to a list of several blocks, each applied as the live folder applies it, as a whole list
// and as a watch's update of the segments that changed: the rows are then exactly a fresh model's of the
// new list, each kept row's place follows its entry, and the byte count stays the paths'. Many splices in
// a row also gather the blocks and make the folder table afresh.
TEST(TrackListModel, ReplacedRowsAreTheNewListsAndEachKeptRowFollowsItsEntry) {
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    ListSegments list;
    for (const bool wav : {false, true})
        for (int f = 0; f < 300; ++f) {
            ListSegment& segment = list.emplace_back();
            segment.folder = "/music/f" + std::to_string(f) + "/";
            segment.wav = wav;
            for (int t = 0; t < (wav ? 8 : 30); ++t)
                segment.names.push_back("t" + std::to_string(t) + (wav ? ".wav" : ".mp3"));
        }
    // One model follows whole lists, the other the watch's updates: only the segments that changed.
    TrackListModel model, spliced;
    for (TrackListModel* m : {&model, &spliced}) {
        for (const ListSegment& segment : list)
            for (const std::string& name : segment.names) m->append(segment.folder, name);
        m->flush();
    }
    const auto updateOf = [](const ListSegments& from, const ListSegments& to) {
        // Segments keep their order and no folder's goes, so a walk of both pairs them by folder and mask.
        ListUpdate update;
        std::size_t i = 0, row = 0;
        for (const ListSegment& segment : from) update.rowsBefore += segment.names.size();
        for (const ListSegment& segment : to) {
            const bool same =
                i < from.size() && from[i].folder == segment.folder && from[i].wav == segment.wav;
            if (same && from[i].names == segment.names) {
                row += from[i++].names.size();
                continue;
            }
            const std::size_t rows = same ? from[i].names.size() : 0;
            if (!update.edits.empty() && update.edits.back().row + update.edits.back().rows == row)
                update.edits.back().rows += rows;
            else
                update.edits.push_back({row, rows, {}});
            update.edits.back().segments.push_back(segment);
            row += rows;
            if (same) ++i;
        }
        if (i < from.size()) update.edits.push_back({row, update.rowsBefore - row, {}});  // all gone
        return update;
    };
    const auto pathsOf = [](const ListSegments& segments) {
        std::vector<std::string> paths;
        for (const ListSegment& segment : segments)
            for (const std::string& name : segment.names) paths.push_back(segment.folder + name);
        return paths;
    };
    std::vector<std::string> before = pathsOf(list);
    int serial = 0;
    for (int step = 0; step < 800; ++step) {
        SCOPED_TRACE(step);
        // Files added or removed here and there, now and then a whole folder, rarely all of them.
        ListSegments next = list;
        const int changes = 1 + static_cast<int>(pick(4));
        for (int c = 0; c < changes; ++c) {
            ListSegment& segment = next[pick(next.size())];
            const std::string end = segment.wav ? ".wav" : ".mp3";
            switch (pick(20)) {
                case 0:
                    segment.names.clear();
                    break;
                case 1:
                    next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick(next.size())),
                                ListSegment{"/music/new" + std::to_string(serial++) + "/",
                                            segment.wav,
                                            {"a" + end, "b" + end}});
                    break;
                default:
                    if (pick(2) == 0 && !segment.names.empty())
                        segment.names.erase(segment.names.begin() +
                                            static_cast<std::ptrdiff_t>(pick(segment.names.size())));
                    else
                        segment.names.insert(segment.names.begin() +
                                                 static_cast<std::ptrdiff_t>(pick(segment.names.size() + 1)),
                                             "n" + std::to_string(serial++) + end);
            }
        }
        if (step % 400 == 399) next.clear();
        const int rows[] = {before.empty() ? -1 : static_cast<int>(pick(before.size())), 0};
        std::vector<int> moved, followers;
        const bool changed = model.replaceRows(next, rows, moved, followers);
        const ListUpdate update = updateOf(list, next);
        ASSERT_TRUE(spliced.buildsOn(update));
        std::vector<int> splicedMoved, splicedFollowers;
        EXPECT_EQ(spliced.replaceRows(update, rows, splicedMoved, splicedFollowers), changed);
        if (changed) {
            EXPECT_EQ(splicedMoved, moved);
            EXPECT_EQ(splicedFollowers, followers);
        }
        list = next;

        const std::vector<std::string> after = pathsOf(list);
        std::size_t bytes = 0;
        for (const std::string& path : after) bytes += path.size();
        EXPECT_EQ(changed, after != before);
        for (const TrackListModel* m : {&model, &spliced}) {
            ASSERT_EQ(m->count(), static_cast<int>(after.size()));
            for (std::size_t i = 0; i < after.size(); ++i)
                ASSERT_EQ(m->EntryPath(static_cast<int>(i)), after[i]) << i;
            EXPECT_EQ(m->pathBytes(), bytes);
        }
        std::unordered_map<std::string, int> rowOfPath;
        for (std::size_t i = 0; i < after.size(); ++i) rowOfPath.emplace(after[i], static_cast<int>(i));
        const auto rowOf = [&](const std::string& path) {
            const auto at = rowOfPath.find(path);
            return at == rowOfPath.end() ? -1 : at->second;
        };
        for (std::size_t i = 0; i < std::size(rows) && changed; ++i) {
            if (rows[i] < 0) continue;
            EXPECT_EQ(moved[i], rowOf(before[static_cast<std::size_t>(rows[i])])) << i;
            int follower = -1;
            for (std::size_t later = static_cast<std::size_t>(rows[i]) + 1;
                 later < before.size() && follower < 0; ++later)
                follower = rowOf(before[later]);
            EXPECT_EQ(followers[i], follower) << i;
        }
        if (step % 400 == 399) {
            for (const bool wav : {false, true})
                for (int f = 0; f < 300; ++f)
                    list.push_back({"/music/again" + std::to_string(f) + "/", wav,
                                    std::vector<std::string>(wav ? 8 : 30, "x")});
            for (ListSegment& segment : list)
                for (std::size_t t = 0; t < segment.names.size(); ++t)
                    segment.names[t] = "r" + std::to_string(t) + (segment.wav ? ".wav" : ".mp3");
            std::vector<int> unused, unusedFollowers;
            ASSERT_TRUE(model.replaceRows(list, {}, unused, unusedFollowers));
            ListUpdate whole{{{0, 0, list}}, 0, true, false};
            ASSERT_TRUE(spliced.replaceRows(whole, {}, unused, unusedFollowers));
            before = pathsOf(list);
        } else {
            before = after;
        }
    }
}

// The README's figure for the benchmark's million-file tree: 39.8 bytes per entry, under half the paths'
// bytes. The list is filled as the scan fills it from that tree (bench/scan's generator: 1,000 artist
// folders of 100 albums of 10 files, four in five of them tracks; MP3s listed as found, WAVs held for the
// end) under a root as long as the benchmark's temporary one.
TEST(TrackListModel, TheMillionFileTreeTakesTheStorageTheReadmeStates) {
    const char* const extensions[] = {".mp3", ".MP3", ".wav", ".Mp3", ".txt"};
    TrackListModel model;
    char folder[128], name[64];
    for (int artist = 0; artist < 1000; ++artist)
        for (int album = 0; album < 100; ++album) {
            std::snprintf(folder, sizeof folder, "/tmp/tmp.Ab3dEf6hIj/million/Artist %03d/Album %02d (%d)/",
                          artist, album, 1970 + album % 50);
            const int seed = artist * 1000 + album * 10;
            for (int i = 0; i < 10; ++i) {
                const std::string_view extension = extensions[(seed + i) % 5];
                std::snprintf(name, sizeof name, "%02d Track number %d%s", i % 100, seed + i,
                              extension.data());
                if (extension == ".txt") continue;
                if (extension == ".wav")
                    model.hold(folder, name);
                else
                    model.append(folder, name);
            }
        }
    model.releaseHeld();
    model.flush();
    model.compact();
    ASSERT_EQ(model.count(), 800000);
    const double perEntry = static_cast<double>(model.storageBytes()) / model.count();
    EXPECT_LE(perEntry, 39.8 + 0.05);
    EXPECT_LE(static_cast<double>(model.storageBytes()) / static_cast<double>(model.pathBytes()), 0.5);
    std::printf("%.1f bytes per entry, %.3f of the paths' bytes\n", perEntry,
                static_cast<double>(model.storageBytes()) / static_cast<double>(model.pathBytes()));
}

}  // namespace
}  // namespace quillfen::tracklist::testing
