// Times a full track list refresh (a real list view filled) against minimal walkers (one pass, and one
// pass per mask) and against two `find` passes, on the same trees in the same invocation, warm and, for
// trees given as cold:LABEL=FOLDER, with the page cache dropped before every run; prints medians and
// ratios, the process's CPU time, the list's bytes per entry, the peak of the process's memory during a
// refresh against what it holds after, and the longest time the GUI thread went without processing
// events.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Children.h"
#include "Table.h"
#include "app/TrackListView.h"
#include "tracklist/TrackListModel.h"
#include "tracklist/TrackListRefresh.h"

namespace {

using quillfen::bench::Child;
using quillfen::bench::Clock;
using quillfen::bench::median;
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

// The bare limit: recursion on each folder as it is met, d_type only, matching paths written out. With
// one pass per mask it reads every folder twice; with one pass it lists a folder's MP3s as it reads it
// and keeps its WAV paths for the end, as the refresh does.
class BareWalker {
  public:
    BareWalker(int out, bool onePass) : out_(out), onePass_(onePass) {}
    std::size_t run(const std::string& folder) {
        count_ = 0;
        if (onePass_) {
            std::string path = folder + "/";
            walk(AT_FDCWD, folder.c_str(), path, ".mp3", ".wav");
            buffer_.append(held_);
            held_.clear();
        } else {
            for (const char* suffix : {".mp3", ".wav"}) {
                std::string path = folder + "/";
                walk(AT_FDCWD, folder.c_str(), path, suffix, nullptr);
            }
        }
        drain();
        return count_;
    }

  private:
    void walk(int parent, const char* name, std::string& path, const char* suffix, const char* heldSuffix) {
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
            // Without an entry type, as some network and FUSE file systems list, the entry is examined.
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                type = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
                           ? DT_DIR
                           : DT_REG;
            }
            if (type == DT_DIR) {
                path.append(e->d_name, n).push_back('/');
                walk(fd, e->d_name, path, suffix, heldSuffix);
                path.resize(length);
            } else if (n >= 4 && ::strcasecmp(e->d_name + n - 4, suffix) == 0) {
                buffer_.append(path).append(e->d_name, n).push_back('\n');
                ++count_;
                if (buffer_.size() > 1 << 16) drain();
            } else if (heldSuffix && n >= 4 && ::strcasecmp(e->d_name + n - 4, heldSuffix) == 0) {
                held_.append(path).append(e->d_name, n).push_back('\n');
                ++count_;
            }
        }
        ::closedir(dir);
    }
    void drain() {
        if (::write(out_, buffer_.data(), buffer_.size()) < 0) std::perror("write");
        buffer_.clear();
    }

    int out_;
    bool onePass_;
    std::string buffer_;
    std::string held_;
    std::size_t count_ = 0;
};

// This process's CPU time, every thread, in ms.
double processCpuMs() { return quillfen::bench::ownCpuSeconds() * 1e3; }

// A line of /proc/self/status in MB ("VmHWM", the peak resident size; "VmRSS", the resident size now).
double statusMb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key) && line[std::strlen(key)] == ':')
            return std::atof(line.c_str() + std::strlen(key) + 1) / 1024;
    return 0;
}

// Starts a new peak of the resident size; false where the kernel does not offer it.
bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Empties the page cache, dentries and inodes (root only); false where that is not allowed.
bool dropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3";
    drop.flush();
    return static_cast<bool>(drop);
}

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
        const double startCpu = cpuMs();
        QCoreApplication::processEvents();
        last_ = Clock::now();
        lastCpu_ = cpuMs();
        const double ms = std::chrono::duration<double, std::milli>(last_ - start).count();
        inEventsMs += ms;
        longestCallMs = std::max(longestCallMs, ms);
        longestCallCpuMs = std::max(longestCallCpuMs, lastCpu_ - startCpu);
        ++calls;
    }
    // Waiting for the walk's thread is time in the event loop, not a stretch without it.
    void waitForEvents() override {
        note();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        last_ = Clock::now();
        lastCpu_ = cpuMs();
        ++calls;
    }
    void start() {
        last_ = Clock::now();
        lastCpu_ = cpuMs();
        longestCpuGapMs = 0;
        longestGapMs = 0;
        longestCallMs = 0;
        longestCallCpuMs = 0;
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
    double longestCallCpuMs = 0;  // this thread's CPU time in that call
    double inEventsMs = 0;        // of the last run
    int calls = 0;

  private:
    Clock::time_point last_;
    double lastCpu_ = 0;
};

double runFind(const std::string& folder) {
    const auto start = Clock::now();
    for (const char* mask : {"*.mp3", "*.wav"})
        Child({"find", folder, "-type", "f", "-iname", mask}, ".", Child::Output::Discarded).finish(0);
    return msSince(start);
}

}  // namespace

struct Tree {
    std::string label, folder;
    bool cold = false;
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 7;
    bool withFind = true;
    std::string once;  // one walk of one kind, for strace to count its system calls
    bool onceCold = false;
    bool stockView = false;
    std::vector<Tree> trees;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--once") == 0 && i + 1 < argc) {
            once = argv[++i];
        } else if (std::strcmp(argv[i], "--cold") == 0) {
            onceCold = true;
        } else if (std::strcmp(argv[i], "--no-find") == 0) {
            withFind = false;
        } else if (std::strcmp(argv[i], "--stock-view") == 0) {
            stockView = true;
        } else if (const char* eq = std::strchr(argv[i], '=')) {
            std::string label(argv[i], static_cast<std::size_t>(eq - argv[i]));
            const bool cold = label.starts_with("cold:");
            if (cold) label.erase(0, 5);
            trees.push_back({label, eq + 1, cold});
        }
    }
    if (trees.empty()) {
        std::fprintf(
            stderr,
            "usage: %s [--runs N] [--no-find] [--stock-view] [--once none|refresh|bare1|bare2 [--cold]] "
            "[cold:]LABEL=FOLDER...\n",
            argv[0]);
        return 2;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!once.empty()) {
        // The same setting up whatever `once` names ("none": nothing more), so that the difference of two
        // such runs' system calls is one walk's.
        TrackListModel list;
        ViewHost host;
        host.folder = trees.front().folder;
        TrackListRefresh refresh(list, host);
        BareWalker walker(devNull, once == "bare1");
        if (onceCold && !dropCaches()) return 3;
        if (once == "refresh") {
            refresh.run();
            std::printf("%d\n", list.count());
        } else if (once == "bare1" || once == "bare2") {
            std::printf("%zu\n", walker.run(host.folder));
        }
        return 0;
    }

    TrackListModel list;
    // The player's own list view, or as the baseline a stock one with uniform item sizes.
    std::unique_ptr<QListView> view =
        stockView ? std::make_unique<QListView>() : std::make_unique<quillfen::TrackListView>(nullptr);
    view->setUniformItemSizes(true);
    view->setModel(&list);
    view->resize(800, 600);
    view->show();
    QCoreApplication::processEvents();  // the window's first paint (fonts loaded) is not the list's
    ViewHost host;
    TrackListRefresh refresh(list, host);
    BareWalker twoPass(devNull, false), onePass(devNull, true);

    std::printf("%-6s %8s %8s %8s %8s %8s %8s %8s %8s %9s %8s %8s %8s %8s %8s %6s\n", "tree", "entries",
                "bare1", "bare2", "refresh", "find", "ref/b1", "ref/b2", "ref/find", "in-events", "gap",
                "cpu-gap", "call", "call-cpu", "final", "yields");
    struct Extra {
        std::string label;
        double refreshCpu, onePassCpu, twoPassCpu, bytesPerEntry, storageShare, peakMb, afterMb;
    };
    std::vector<Extra> extras;
    for (const Tree& tree : trees) {
        const std::string& folder = tree.folder;
        const char* label = tree.label.c_str();
        host.folder = folder;
        const bool cold = tree.cold && dropCaches();
        if (tree.cold && !cold) {
            std::printf("%-6s cold runs skipped: the page cache cannot be dropped here (needs root)\n",
                        label);
            continue;
        }
        std::vector<double> oneMs, twoMs, refreshMs, findMs, eventsMs, finalMs, refreshCpu, oneCpu, twoCpu;
        double gap = 0, cpuGap = 0, call = 0, callCpu = 0, peakMb = 0, afterMb = 0;
        if (!cold) {
            twoPass.run(folder);  // warm the cache
            // The first refresh in the process counts for the gaps: its list grows from nothing.
            host.start();
            refresh.run();
            QCoreApplication::processEvents();
            std::printf("%-6s first refresh: gap %.1f, cpu-gap %.1f, call %.1f, call-cpu %.1f\n", label,
                        host.longestGapMs, host.longestCpuGapMs, host.longestCallMs, host.longestCallCpuMs);
        }
        int yields = 0;
        std::size_t bareCount = 0;
        const auto timed = [&](auto&& body) {
            if (cold) dropCaches();
            const double cpu = processCpuMs();
            const auto start = Clock::now();
            body();
            return std::pair{msSince(start), processCpuMs() - cpu};
        };
        for (int r = 0; r < runs; ++r) {
            const auto [one, oneCpuMs] = timed([&] { bareCount = onePass.run(folder); });
            oneMs.push_back(one);
            oneCpu.push_back(oneCpuMs);
            const auto [two, twoCpuMs] = timed([&] { twoPass.run(folder); });
            twoMs.push_back(two);
            twoCpu.push_back(twoCpuMs);

            // The refresh as the window sees it: the run, then the event loop's turn that lays out and
            // paints the completed list.
            const bool peakKnown = resetPeakMemory();
            Clock::time_point ran;
            const auto [ms, cpuMs] = timed([&] {
                host.start();  // after the caches are dropped, which is no part of the refresh
                refresh.run();
                ran = Clock::now();
                QCoreApplication::processEvents();
            });
            refreshMs.push_back(ms);
            refreshCpu.push_back(cpuMs);
            finalMs.push_back(msSince(ran));
            if (peakKnown) {
                peakMb = std::max(peakMb, statusMb("VmHWM"));
                afterMb = statusMb("VmRSS");
            }
            if (cold && r == 0) {
                // The process's first refresh also pages in the code it runs, which the drop evicted.
                std::printf("%-6s first cold refresh: gap %.1f, cpu-gap %.1f, call %.1f, call-cpu %.1f\n",
                            label, host.longestGapMs, host.longestCpuGapMs, host.longestCallMs,
                            host.longestCallCpuMs);
            } else {
                gap = std::max(gap, host.longestGapMs);
                cpuGap = std::max(cpuGap, host.longestCpuGapMs);
                call = std::max(call, host.longestCallMs);
                callCpu = std::max(callCpu, host.longestCallCpuMs);
            }
            eventsMs.push_back(host.inEventsMs);
            yields = host.calls;

            if (withFind && !cold) findMs.push_back(runFind(folder));
        }
        const double b1 = median(oneMs), b2 = median(twoMs), s = median(refreshMs);
        const double f = findMs.empty() ? 0 : median(findMs);
        std::string shown = label;
        if (cold) shown += " cold";
        std::printf(
            "%-6s %8d %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f %8.2f %9.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6d\n",
            shown.c_str(), list.count(), b1, b2, s, f, s / b1, s / b2, f > 0 ? s / f : 0.0, median(eventsMs),
            gap, cpuGap, call, callCpu, median(finalMs), yields);
        if (static_cast<std::size_t>(list.count()) != bareCount)
            std::printf("  (the bare walkers listed %zu)\n", bareCount);
        extras.push_back({shown, median(refreshCpu), median(oneCpu), median(twoCpu),
                          static_cast<double>(list.storageBytes()) / list.count(),
                          static_cast<double>(list.storageBytes()) / static_cast<double>(list.pathBytes()),
                          peakMb, afterMb});
    }
    std::printf(
        "times in ms, medians; bare1: one-pass walker; bare2: a walk per mask; gap: longest time without "
        "processing events during a run; call: longest single event processing (call-cpu: "
        "this thread's CPU time in it); final: the layout and paint "
        "after the run; cpu-gap: the gap in this thread's CPU time (the wall-clock gap less the time a "
        "loaded machine gave to others)\n\n");
    std::printf("%-12s %9s %9s %9s %7s %7s %10s %9s %8s %8s %8s\n", "tree", "ref-cpu", "bare1-cpu",
                "bare2-cpu", "ref/b1", "ref/b2", "bytes/ent", "of-paths", "peak-MB", "after-MB", "peak/aft");
    for (const Extra& e : extras)
        std::printf("%-12s %9.1f %9.1f %9.1f %7.2f %7.2f %10.1f %9.2f %8.1f %8.1f %8.2f\n", e.label.c_str(),
                    e.refreshCpu, e.onePassCpu, e.twoPassCpu, e.refreshCpu / e.onePassCpu,
                    e.refreshCpu / e.twoPassCpu, e.bytesPerEntry, e.storageShare, e.peakMb, e.afterMb,
                    e.afterMb > 0 ? e.peakMb / e.afterMb : 0.0);
    std::printf(
        "CPU: the whole process, medians; bytes/ent: the list's whole storage per entry; of-paths: that "
        "storage "
        "over the paths' bytes; peak-MB: the process's peak resident size during a refresh, after-MB: what "
        "it holds after it\n");
    return 0;
}
