// Times a full track list refresh (both passes, a real list view filled) against a minimal walker and
// against two `find` passes, on the same trees in the same invocation; prints medians and ratios, the
// list's bytes per entry over its path bytes and the longest time the GUI thread went without
// processing events.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tracklist/TrackListModel.h"
#include "tracklist/TrackListRefresh.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quillfen::tracklist::RefreshHost;
using quillfen::tracklist::TrackListModel;
using quillfen::tracklist::TrackListRefresh;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time: a gap in it is the scan's own, not the time the system gave to others.
double cpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The bare limit: recursion on each folder as it is met, d_type only, matching paths written out.
class BareWalker {
  public:
    explicit BareWalker(int out) : out_(out) {}
    std::size_t run(const std::string& folder) {
        count_ = 0;
        for (const char* suffix : {".mp3", ".wav"}) {
            std::string path = folder + "/";
            walk(AT_FDCWD, folder.c_str(), path, suffix);
        }
        drain();
        return count_;
    }

  private:
    void walk(int parent, const char* name, std::string& path, const char* suffix) {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        const std::size_t length = path.size();
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::size_t n = std::strlen(e->d_name);
            if (e->d_type == DT_DIR) {
                path.append(e->d_name, n).push_back('/');
                walk(fd, e->d_name, path, suffix);
                path.resize(length);
            } else if (n >= 4 && ::strcasecmp(e->d_name + n - 4, suffix) == 0) {
                buffer_.append(path).append(e->d_name, n).push_back('\n');
                ++count_;
                if (buffer_.size() > 1 << 16) drain();
            }
        }
        ::closedir(dir);
    }
    void drain() {
        if (::write(out_, buffer_.data(), buffer_.size()) < 0) std::perror("write");
        buffer_.clear();
    }

    int out_;
    std::string buffer_;
    std::size_t count_ = 0;
};

// The window as the refresh sees it, with the gaps between event processing measured.
class ViewHost : public RefreshHost {
  public:
    std::string selectedFolder() override { return folder; }
    void setStatus(const QString& text) override {
        status = text;
        note();
    }
    void processEvents() override {
        note();
        const auto start = Clock::now();
        QCoreApplication::processEvents();
        last_ = Clock::now();
        lastCpu_ = cpuMs();
        const double ms = std::chrono::duration<double, std::milli>(last_ - start).count();
        inEventsMs += ms;
        longestCallMs = std::max(longestCallMs, ms);
        ++calls;
    }
    void start() {
        last_ = Clock::now();
        lastCpu_ = cpuMs();
        longestCpuGapMs = 0;
        longestGapMs = 0;
        longestCallMs = 0;
        inEventsMs = 0;
        calls = 0;
    }
    void note() {
        longestGapMs = std::max(longestGapMs, msSince(last_));
        longestCpuGapMs = std::max(longestCpuGapMs, cpuMs() - lastCpu_);
    }

    std::string folder;
    QString status;
    double longestGapMs = 0;
    double longestCpuGapMs = 0;
    double longestCallMs = 0;
    double inEventsMs = 0;  // of the last run
    int calls = 0;

  private:
    Clock::time_point last_;
    double lastCpu_ = 0;
};

double runFind(const std::string& folder, int devNull) {
    const auto start = Clock::now();
    for (const char* mask : {"*.mp3", "*.wav"}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
        std::vector<std::string> args = {"find", folder, "-type", "f", "-iname", mask};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 7;
    std::vector<std::pair<std::string, std::string>> trees;  // label, folder
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(5, std::atoi(argv[++i]));
        } else if (const char* eq = std::strchr(argv[i], '=')) {
            trees.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])),
                               std::string(eq + 1));
        }
    }
    if (trees.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] LABEL=FOLDER...\n", argv[0]);
        return 2;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    TrackListModel list;
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&list);
    view.resize(800, 600);
    view.show();
    ViewHost host;
    TrackListRefresh refresh(list, host);
    BareWalker bare(devNull);

    std::printf("%-6s %8s %8s %8s %8s %8s %8s %8s %9s %9s %8s %8s %8s %8s %6s\n", "tree", "entries", "bare",
                "refresh", "find", "ref/bare", "find/bare", "ref/find", "bytes/ent", "in-events", "gap",
                "cpu-gap", "call", "final", "yields");
    for (const auto& [label, folder] : trees) {
        host.folder = folder;
        bare.run(folder);  // warm the cache
        refresh.run();
        QCoreApplication::processEvents();
        std::vector<double> bareMs, refreshMs, findMs, eventsMs, finalMs;
        double gap = 0, cpuGap = 0, call = 0;
        int yields = 0;
        std::size_t bareCount = 0;
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            bareCount = bare.run(folder);
            bareMs.push_back(msSince(start));

            // The refresh as the window sees it: the run, then the event loop's turn that lays out and
            // paints the completed list.
            host.start();
            start = Clock::now();
            refresh.run();
            const auto ran = Clock::now();
            QCoreApplication::processEvents();
            refreshMs.push_back(msSince(start));
            finalMs.push_back(msSince(ran));
            gap = std::max(gap, host.longestGapMs);
            cpuGap = std::max(cpuGap, host.longestCpuGapMs);
            call = std::max(call, host.longestCallMs);
            eventsMs.push_back(host.inEventsMs);
            yields = host.calls;

            findMs.push_back(runFind(folder, devNull));
        }
        const double perEntry = static_cast<double>(list.storageBytes() - list.pathBytes()) / list.count();
        const double b = median(bareMs), s = median(refreshMs), f = median(findMs);
        std::printf("%-6s %8d %8.1f %8.1f %8.1f %8.2f %9.2f %8.2f %9.1f %9.1f %8.1f %8.1f %8.1f %8.1f %6d\n",
                    label.c_str(), list.count(), b, s, f, s / b, f / b, s / f, perEntry, median(eventsMs),
                    gap, cpuGap, call, median(finalMs), yields);
        if (static_cast<std::size_t>(list.count()) != bareCount)
            std::printf("  (the bare walker listed %zu)\n", bareCount);
    }
    std::printf(
        "times in ms, medians; gap: longest time without processing events during a run; call: longest "
        "single event processing; final: the layout and paint after the run; cpu-gap: the gap in this "
        "thread's "
        "CPU time (the wall-clock gap less the time a loaded machine gave to others)\n");
    return 0;
}
