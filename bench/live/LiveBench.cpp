// The live folder: how soon a file copied in is a row of the list, what the watches cost at rest and on
// the first refresh; each figure against a baseline measured in the same run.
//   live_bench WORK_FOLDER [FOLDERS]
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
                         [this](const std::shared_ptr<const tracklist::ListSegments>& got, bool) {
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

  private:
    std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: live_bench WORK_FOLDER [FOLDERS]\n");
        return 2;
    }
    const std::string work = argv[1];
    const int folders = argc > 2 ? std::atoi(argv[2]) : 20'000;
    bool ok = true;
    bench::printHeading("live folder", "quillfen");

    // One by one: 100 files, each from its close to its row.
    {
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
    {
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
    {
        std::vector<double> bareWall, bareCpu, watchedWall, watchedCpu;
        for (int run = 0; run < 3; ++run) {
            for (const bool watched : {false, true}) {
                tracklist::TrackListModel list;
                Host host(big);
                tracklist::TrackListRefresh refresh(list, host);
                tracklist::FolderWatch watch;
                // As the window does: the walk watches every folder it reads, the watch follows on from it.
                if (watched) refresh.recordFor(watch);
                const auto start = Clock::now();
                const double cpuStart = cpuSeconds();
                refresh.run();
                if (watched) {
                    watch.start(big, refresh.takeRecord());
                    loopUntil([&] { return watch.passes() > 0; });
                }
                (watched ? watchedWall : bareWall).push_back(ms(Clock::now() - start));
                (watched ? watchedCpu : bareCpu).push_back(cpuSeconds() - cpuStart);
            }
        }
        const double wall = bench::median(watchedWall), base = bench::median(bareWall);
        const double cpu = bench::median(watchedCpu), baseCpu = bench::median(bareCpu);
        const std::string what = "first refresh of " + std::to_string(folders) + " folders, " +
                                 std::to_string(folders * 8) + " listed, until every folder is watched";
        bench::printRow({what, wall, "ms", "the refresh alone", base, "<= 1.1", wall / base <= 1.1, 0});
        bench::printRow({"the same, CPU of the whole process", cpu * 1000, "ms", "the refresh alone",
                         baseCpu * 1000, "<= 1.1", cpu / baseCpu <= 1.1, 0});
    }

    // At rest with every folder of the tree watched: the process's voluntary switches over 3 s.
    {
        const auto rest = [](double seconds) {
            const long before = voluntarySwitches();
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
            loop.exec();
            return static_cast<double>(voluntarySwitches() - before) / seconds;
        };
        const double base = rest(3);
        Followed f;
        f.watch.start(big);
        loopUntil([&] { return f.watch.passes() > 0 && f.list.count() > 0; });
        const double watched = rest(3);
        bench::printRow(
            {"wake-ups a second at rest, " + std::to_string(f.watch.watchCount()) + " folders watched",
             watched, "/s", "the same loop without watches", base, "<= 1 + baseline", watched <= base + 1, 1,
             false});
        ok = ok && watched <= base + 1;
    }
    return ok ? 0 : 1;
}
