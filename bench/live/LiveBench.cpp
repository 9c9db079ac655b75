// The live folder: how soon a file copied in is a row of the list, what the watches cost at rest and on
// the first refresh, what a burst of changes costs the window's thread; each figure against a baseline
// measured in the same run.
//   live_bench WORK_FOLDER [FOLDERS] [--update|--untar|--first]   (one of the bursts' rows alone, or
//                                                          the first refresh's of the FOLDERS tree)
//   live_bench WORK_FOLDER --million TREE [--first]       (the rows of bench/scan's million-file tree;
//                                                          --first: its first refresh's rows alone)
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Children.h"
#include "Table.h"
#include "tracklist/FolderWatch.h"
#include "tracklist/TrackListModel.h"
#include "tracklist/TrackListRefresh.h"

namespace {

using namespace quillfen;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long voluntarySwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

void writeFile(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(std::min<std::size_t>(bytes, 64 * 1024), 'x');
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        if (::write(fd, block.data(), std::min(block.size(), bytes - done)) < 0) break;
    }
    ::close(fd);
}

template <typename Done>
bool loopUntil(Done done, int hangMs = 60'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > hangMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A model kept by a watch, as the window keeps its list.
struct Followed {
    tracklist::TrackListModel list;
    tracklist::FolderWatch watch;
    Followed() {
        QObject::connect(&watch, &tracklist::FolderWatch::listed, &watch,
                         [this](const std::shared_ptr<const tracklist::ListUpdate>& got) {
                             if (!list.buildsOn(*got)) return watch.resend();
                             std::vector<int> moved, followers;
                             list.replaceRows(*got, {}, moved, followers);
                         });
    }
};

// The kernel's own latency: from a close to its event read by a bare inotify reader.
double bareInotifyLatency(const std::string& folder, int files) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE);
    std::vector<double> each;
    alignas(inotify_event) char buffer[4096];
    for (int i = 0; i < files; ++i) {
        writeFile(folder + "/bare" + std::to_string(i) + ".mp3", 4096);
        const auto closed = Clock::now();
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10'000);
        [[maybe_unused]] const auto got = ::read(fd, buffer, sizeof buffer);
        each.push_back(ms(Clock::now() - closed));
    }
    ::close(fd);
    return bench::median(each);
}

class Host : public tracklist::RefreshHost {
  public:
    explicit Host(std::string folder) : folder_(std::move(folder)) {}
    std::string selectedFolder() override { return folder_; }
    void setStatus(const QString&) override {}
    void processEvents() override { QCoreApplication::processEvents(); }
    // As the window does: the thread sleeps until the walk posts more, so that the process's CPU is the
    // refresh's work and not a loop spinning beside it.
    void waitForEvents() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

  private:
    std::string folder_;
};

// What the kernel's marks alone cost on every folder of `tree` (each opened and closed, which is apart),
// the median of three: inotify with the watch's own mask through the descriptor, and the least mark an
// unprivileged process can place, a fanotify mark on the descriptor for the folder's own entries only
// (no event on its entries' own changes, so the kernel marks none of its cached entries).
struct MarkCost {
    double watchMs = 0, leastMs = 0;
    const char* least = "";
};
MarkCost markCost(const std::string& tree) {
    std::vector<std::string> folders{tree};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (entry.is_directory()) folders.push_back(entry.path().string());
    constexpr std::uint64_t leastMask =
        FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;
    enum class Kind { None, Watch, Least };
    MarkCost cost;
    const auto pass = [&](Kind kind) {
        const int group =
            kind == Kind::Watch ? ::inotify_init1(IN_CLOEXEC)
            : kind == Kind::Least
                ? ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)
                : -1;
        const double start = threadCpuMs();
        for (const std::string& folder : folders) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            if (kind == Kind::Watch) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                ::inotify_add_watch(group, self.c_str(), tracklist::folderWatchMask());
            } else if (kind == Kind::Least) {
                ::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_ONLYDIR, leastMask, fd, nullptr);
            }
            ::close(fd);
        }
        const double used = threadCpuMs() - start;
        if (group >= 0) ::close(group);
        return used;
    };
    // fanotify without privileges needs Linux 5.13; before it the row says the mark is unavailable.
    const int probe = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY);
    cost.least = probe >= 0 ? "fanotify on the descriptor" : "unavailable";
    if (probe >= 0) ::close(probe);
    std::vector<double> watch, least;
    for (int run = 0; run < 3; ++run) {
        const double bare = pass(Kind::None);
        watch.push_back(pass(Kind::Watch) - bare);
        if (probe >= 0) least.push_back(pass(Kind::Least) - pass(Kind::None));
    }
    cost.watchMs = bench::median(watch);
    cost.leastMs = least.empty() ? 0 : bench::median(least);
    return cost;
}

// The first refresh of `tree` with and without watches, each run until every folder is watched.
bool firstRefresh(const std::string& tree, const std::string& what, int runs = 3) {
    std::vector<double> bareWall, bareCpu, watchedWall, watchedCpu;
    for (int run = 0; run < runs; ++run) {
        for (const bool watched : {false, true}) {
            tracklist::TrackListModel list;
            Host host(tree);
            tracklist::TrackListRefresh refresh(list, host);
            tracklist::FolderWatch watch;
            // As the window does: the walk watches every folder it reads, the watch follows on from it.
            if (watched) refresh.recordFor(watch);
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds();
            refresh.run();
            if (watched) {
                watch.start(tree, refresh.takeRecord());
                // Taking the record over posts nothing: looked at often, the thread sleeping between.
                while (watch.passes() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            (watched ? watchedWall : bareWall).push_back(ms(Clock::now() - start));
            (watched ? watchedCpu : bareCpu).push_back(cpuSeconds() - cpuStart);
        }
    }
    const double wall = bench::median(watchedWall), base = bench::median(bareWall);
    const double cpu = bench::median(watchedCpu), baseCpu = bench::median(bareCpu);
    bench::printRow({"first refresh of " + what + ", until every folder is watched", wall, "ms",
                     "the refresh alone", base, "<= 1.1", wall / base <= 1.1, 0});
    bench::printRow({"the same, CPU of the whole process", cpu * 1000, "ms", "the refresh alone",
                     baseCpu * 1000, "<= 1.1", cpu / baseCpu <= 1.1, 0});
    // The floor under the CPU row: what marking every folder costs the kernel, nothing of ours around it.
    const MarkCost marks = markCost(tree);
    bench::printRow({"the same, the kernel's inotify watches alone (the watch's mask)", marks.watchMs, "ms",
                     "the refresh alone (ratio: the least watches add)", baseCpu * 1000, "", true, 0});
    bench::printRow({std::string("the same, the least mark there is alone (") + marks.least + ")",
                     marks.leastMs, "ms", "the refresh alone (ratio: the least any mark adds)",
                     baseCpu * 1000, "", true, 0});
    return wall / base <= 1.1 && cpu / baseCpu <= 1.1;
}

// At rest with every folder of `tree` watched: the process's voluntary switches over 3 s.
bool atRest(const std::string& tree) {
    const auto rest = [](double seconds) {
        const long before = voluntarySwitches();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        return static_cast<double>(voluntarySwitches() - before) / seconds;
    };
    const double base = rest(3);
    Followed f;
    f.watch.start(tree);
    loopUntil([&] { return f.watch.passes() > 0 && f.list.count() > 0; }, 600'000);
    const double watched = rest(3);
    bench::printRow(
        {"wake-ups a second at rest, " + std::to_string(f.watch.watchCount()) + " folders watched", watched,
         "/s", "the same loop without watches", base, "<= 1 + baseline", watched <= base + 1, 1, false});
    return watched <= base + 1;
}

// ---------------------------------------------------------------------------------------------------------
// Bursts: what an update costs the window's thread, and a tarball untarred into a watched tree.

std::size_t heapBytes() { return ::mallinfo2().uordblks; }

// `folders` folders of 6 MP3s and 2 WAVs each, as a walk lists them: every MP3 segment, then every WAV one.
tracklist::ListSegments syntheticList(int folders) {
    tracklist::ListSegments list;
    for (const bool wav : {false, true})
        for (int d = 0; d < folders; ++d) {
            tracklist::ListSegment& segment = list.emplace_back();
            segment.folder =
                "/music/artist" + std::to_string(d / 100) + "/album" + std::to_string(d % 100) + "/";
            segment.wav = wav;
            for (int i = 0; i < (wav ? 2 : 6); ++i)
                segment.names.push_back("track " + std::to_string(i) + (wav ? ".wav" : ".mp3"));
        }
    return list;
}

// The window's thread applying one update to a list of a million rows: one file added to a folder near
// the start, in the middle and at the end of the list.
bool updateOnMillionRows() {
    constexpr int kFolders = 125'000;  // 1,000,000 rows
    const tracklist::ListSegments before = syntheticList(kFolders);
    double fill = 0;
    {
        tracklist::TrackListModel fresh;
        const double start = threadCpuMs();
        for (const auto& segment : before)
            for (const auto& name : segment.names) fresh.append(segment.folder, name);
        fresh.flush();
        fresh.compact();
        fill = threadCpuMs() - start;
    }
    bool ok = true;
    const std::pair<const char*, std::size_t> places[] = {
        {"near the start", 10}, {"in the middle", kFolders / 2}, {"at the end", 2 * kFolders - 1}};
    for (const auto& [where, segment] : places) {
        std::vector<double> each;
        for (int run = 0; run < 3; ++run) {
            tracklist::TrackListModel list;
            for (const auto& s : before)
                for (const auto& name : s.names) list.append(s.folder, name);
            list.flush();
            // As the watch sends it: the rows of the one folder's segment, and what they become.
            tracklist::ListUpdate update;
            update.rowsBefore = static_cast<std::size_t>(list.count());
            tracklist::ListEdit& edit = update.edits.emplace_back();
            for (std::size_t s = 0; s < segment; ++s) edit.row += before[s].names.size();
            edit.rows = before[segment].names.size();
            edit.segments.push_back(before[segment]);
            edit.segments.back().names.push_back(before[segment].wav ? "new.wav" : "new.mp3");
            const int rows[] = {list.count() / 2, 0};  // a selected row and the view's top
            std::vector<int> moved, followers;
            const double start = threadCpuMs();
            list.replaceRows(update, rows, moved, followers);
            each.push_back(threadCpuMs() - start);
        }
        const double cpu = bench::median(each);
        bench::printRow(
            {std::string("one file added ") + where + " of 1,000,000 rows: the window thread's CPU", cpu,
             "ms", "the model filled afresh", fill, "< 16 ms", cpu < 16, 1});
        ok = ok && cpu < 16;
    }
    return ok;
}

// A tarball of `files` files in folders of 1,000 (three in four listed) untarred into a watched tree.
bool untarBurst(const std::string& work, int files) {
    const std::string source = work + "/untar_source", tree = work + "/untar_tree",
                      tarball = work + "/burst.tar";
    for (int i = 0; i < files; ++i) {
        const std::string folder = source + "/disc" + std::to_string(i / 1000);
        if (i % 1000 == 0) std::filesystem::create_directories(folder);
        ::close(::open((folder + "/" + std::to_string(i) +
                        (i % 4 == 3   ? ".txt"
                         : i % 4 == 2 ? ".wav"
                                      : ".mp3"))
                           .c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    {
        bench::Child tar({"tar", "-cf", tarball, "-C", source, "."}, work, bench::Child::Output::Discarded);
        tar.finish(0);
        if (tar.exitStatus() != 0) return false;
    }
    const int listedFiles = files - files / 4;

    // One untar into an empty watched tree: its figures, or nothing when it was not listed in time.
    struct Untar {
        double longestTurn = 0, windowCpu = 0, cpu = 0, listedAfter = 0, reads = 0;
    };
    const auto untarOnce = [&]() -> std::optional<Untar> {
        std::filesystem::remove_all(tree);
        std::filesystem::create_directories(tree);
        Followed f;
        f.watch.start(tree);
        loopUntil([&] { return f.watch.passes() > 0; });
        const std::uint64_t readsBefore = f.watch.folderReads();
        Untar u;
        Clock::time_point untarred{};
        const double cpuStart = bench::ownCpuSeconds();
        bool done = false;
        bench::Child tar({"tar", "-xf", tarball, "-C", tree}, work, bench::Child::Output::Discarded);
        // The loop sleeps between events, as the program's does, so that the process's CPU is the watch's
        // and the window's work; tar's end is told by its pidfd (a timer looking for it every 5 ms cost
        // the window thread more than the updates did), or by such a timer where there is none.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tar.pid(), 0));
        const auto ended = [&] {
            if (untarred == Clock::time_point{} && !tar.running()) untarred = Clock::now();
        };
        QTimer check;
        std::unique_ptr<QSocketNotifier> exit;
        if (pidfd >= 0) {
            exit = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
            QObject::connect(exit.get(), &QSocketNotifier::activated, [&] {
                ended();
                exit->setEnabled(false);
            });
        } else {
            QObject::connect(&check, &QTimer::timeout, ended);
            check.start(5);
        }
        QElapsedTimer hang;
        hang.start();
        while (!done && hang.elapsed() < 120'000) {
            const double start = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            u.longestTurn = std::max(u.longestTurn, threadCpuMs() - start);
            u.windowCpu += threadCpuMs() - start;
            done = untarred != Clock::time_point{} && f.list.count() == listedFiles;
        }
        exit.reset();
        if (pidfd >= 0) ::close(pidfd);
        if (!done) return std::nullopt;
        u.listedAfter = ms(Clock::now() - untarred);
        u.cpu = (bench::ownCpuSeconds() - cpuStart) * 1e3;
        u.reads = static_cast<double>(f.watch.folderReads() - readsBefore);
        return u;
    };
    // A single untar swung between 1.3 and 2.1 times the refresh beside other work: medians of several,
    // and the worst of their turns and delays.
    constexpr int kUntars = 3;
    std::vector<double> cpus, windowCpus, reads;
    double longestTurn = 0, listedAfter = 0;
    for (int run = 0; run < kUntars; ++run) {
        const auto u = untarOnce();
        if (!u) return false;
        cpus.push_back(u->cpu);
        windowCpus.push_back(u->windowCpu);
        reads.push_back(u->reads);
        longestTurn = std::max(longestTurn, u->longestTurn);
        listedAfter = std::max(listedAfter, u->listedAfter);
    }
    const double cpu = bench::median(cpus), windowCpu = bench::median(windowCpus);

    std::vector<double> refreshCpu;
    for (int run = 0; run < 7; ++run) {
        tracklist::TrackListModel list;
        Host host(tree);
        tracklist::TrackListRefresh refresh(list, host);
        const double start = bench::ownCpuSeconds();
        refresh.run();
        refreshCpu.push_back((bench::ownCpuSeconds() - start) * 1e3);
    }
    const double base = bench::median(refreshCpu);
    const std::string what =
        std::to_string(files) + " files untarred into the tree (" + std::to_string(kUntars) + " times)";
    bench::printRow({what + ": the window thread's longest turn, CPU", longestTurn, "ms", "", 0, "< 16 ms",
                     longestTurn < 16, 1, false});
    bench::printRow({"the same, CPU of the whole process (tar's own apart), median", cpu, "ms",
                     "a fresh refresh of the final tree", base, "<= 1.5", cpu / base <= 1.5, 0});
    bench::printRow({"the same, the window thread's part of it", windowCpu, "ms", "", 0, "", true, 0, false});
    bench::printRow({"the same, tar's end to listed, worst", listedAfter, "ms", "", 0, "<= 1000 ms",
                     listedAfter <= 1000, 0, false});
    bench::printRow(
        {"the same, folder reads for its " + std::to_string((files + 999) / 1000 + 2) + " folders, median",
         bench::median(reads), "", "", 0, "", true, 0, false});
    return longestTurn < 16 && cpu / base <= 1.5 && listedAfter <= 1000;
}

// The heap the watch keeps for a tree it follows, against the list's own storage of the same tree.
void watchMemory(const std::string& tree) {
    tracklist::TrackListModel list;
    Host host(tree);
    tracklist::TrackListRefresh refresh(list, host);
    refresh.run();
    const std::size_t before = heapBytes();
    tracklist::FolderWatch watch;
    bool listed = false;
    QObject::connect(&watch, &tracklist::FolderWatch::listed, &watch, [&] { listed = true; });
    watch.start(tree);
    loopUntil([&] { return listed; }, 600'000);
    const double held = static_cast<double>(heapBytes() - before) / 1e6;
    bench::printRow({"the watches' heap, " + std::to_string(watch.watchCount()) + " folders watched", held,
                     "MB", "the list's own storage", static_cast<double>(list.storageBytes()) / 1e6, "", true,
                     1});
}

bool bursts(const std::string& work, const std::string& tree) {
    bool ok = updateOnMillionRows();
    ok = untarBurst(work, 100'000) && ok;
    watchMemory(tree);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: live_bench WORK_FOLDER [FOLDERS] [--update|--untar|--first]\n");
        return 2;
    }
    const std::string work = argv[1];
    const int folders = argc > 2 ? std::atoi(argv[2]) : 20'000;
    if (argc > 3 && std::string(argv[3]) == "--update") return updateOnMillionRows() ? 0 : 1;
    if (argc > 3 && std::string(argv[3]) == "--untar") return untarBurst(work, 100'000) ? 0 : 1;
    if (argc > 3 && std::string(argv[2]) == "--million") {
        // bench/scan's million-file tree: 100,000 album folders under 1,000 artists, 800,000 listed.
        const std::string tree = argv[3];
        bool met = firstRefresh(tree, "the million-file tree (800,000 listed)");
        if (argc > 4 && std::string(argv[4]) == "--first") return met ? 0 : 1;
        met = atRest(tree) && met;
        watchMemory(tree);
        return met ? 0 : 1;
    }
    const bool firstOnly = argc > 3 && std::string(argv[3]) == "--first";
    bool ok = true;
    if (!firstOnly) bench::printHeading("live folder", "quillfen");

    // One by one: 100 files, each from its close to its row.
    if (!firstOnly) {
        const std::string tree = work + "/one_by_one";
        std::filesystem::create_directories(tree + "/album");
        std::filesystem::create_directories(work + "/bare");
        const double bare = bareInotifyLatency(work + "/bare", 100);
        Followed f;
        f.watch.start(tree);
        loopUntil([&] { return f.watch.passes() > 0; });
        std::vector<double> each;
        for (int i = 0; i < 100; ++i) {
            writeFile(tree + "/album/t" + std::to_string(i) + ".mp3", 64 * 1024);
            const auto closed = Clock::now();
            if (!loopUntil([&] { return f.list.count() == i + 1; })) return 2;
            each.push_back(ms(Clock::now() - closed));
        }
        const double median = bench::median(each);
        const double worst = *std::max_element(each.begin(), each.end());
        bench::printRow({"a file's close to its row, median of 100", median, "ms",
                         "a bare inotify reader's event", bare, "<= 250 ms", median <= 250, 1});
        bench::printRow({"the same, worst of 100", worst, "ms", "a bare inotify reader's event (median)",
                         bare, "<= 1000 ms", worst <= 1000, 1});
        ok = ok && median <= 250 && worst <= 1000;
    }

    // An album of 20 files copied in at once.
    if (!firstOnly) {
        const std::string tree = work + "/album_copy";
        std::filesystem::create_directories(tree);
        Followed f;
        f.watch.start(tree);
        loopUntil([&] { return f.watch.passes() > 0; });
        const auto readsBefore = f.watch.folderReads();
        std::filesystem::create_directories(tree + "/album");
        for (int i = 0; i < 20; ++i)
            writeFile(tree + "/album/" + std::to_string(i) + ".mp3", 2 * 1024 * 1024);
        const auto closed = Clock::now();
        if (!loopUntil([&] { return f.list.count() == 20; })) return 2;
        const double listed = ms(Clock::now() - closed);
        // The album folder is read once when it appears; its parent once; more are re-reads.
        const double reads = static_cast<double>(f.watch.folderReads() - readsBefore);
        bench::printRow({"an album of 20 copied in: last close to listed", listed, "ms", "", 0, "<= 1000 ms",
                         listed <= 1000, 1, false});
        bench::printRow(
            {"the same, folder reads for its 2 folders", reads, "", "", 0, "<= 4", reads <= 4, 0, false});
        ok = ok && listed <= 1000 && reads <= 4;
    }

    // A tree of `folders` folders of 10 files (8 listed): the first refresh with and without watches.
    const std::string big = work + "/tree";
    for (int d = 0; d < folders; ++d) {
        const std::string folder = big + "/" + std::to_string(d / 100) + "/" + std::to_string(d % 100);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 10; ++i)
            ::close(::open((folder + "/" + std::to_string(i) +
                            (i < 6   ? ".mp3"
                             : i < 8 ? ".wav"
                                     : ".txt"))
                               .c_str(),
                           O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    ok =
        firstRefresh(big, std::to_string(folders) + " folders, " + std::to_string(folders * 8) + " listed") &&
        ok;
    if (firstOnly) return ok ? 0 : 1;
    ok = atRest(big) && ok;
    ok = bursts(work, big) && ok;
    return ok ? 0 : 1;
}
