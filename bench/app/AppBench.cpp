// Whole-program benchmarks on the real window and the pulse engine, against baselines measured in the same
// invocation. bench/run starts the private sound server and makes the inputs; the driver modes print table
// rows, the child modes are what the drivers start.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Children.h"
#include "Monitor.h"
#include "StallingFileSystem.h"
#include "Table.h"
#include "WavFile.h"
#include "app/Startup.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/GuardedApplication.h"

namespace quillfen::bench {
namespace {

using namespace std::chrono_literals;
using testing::kMonitorRate;
using testing::measureSeam;
using testing::MonitorRecorder;
using testing::Seam;

// A box would wait for a click that never comes: any box the program shows fails the benchmark.
class FailingDialogs : public platform::Dialogs {
  public:
    void setOwner(QWidget*) override {}
    void message(const QString& text) override { fail("message", text); }
    void errorBox(const QString& text) override { fail("error box", text); }
    void fatal(const QString& text) override { fail("fatal error", text); }
    bool failed() const { return failed_; }

  private:
    void fail(const char* kind, const QString& text) {
        std::fprintf(stderr, "app_bench: the program showed a %s: %s\n", kind, qPrintable(text));
        failed_ = true;
        QCoreApplication::exit(3);
    }
    bool failed_ = false;
};

// The program as main() builds it, up to its event loop.
class Program {
  public:
    explicit Program(const char* argv0) { nameApplication(argv0); }

    // The program's start (with its scan of the current directory, the window up); false on a failed
    // start. `created` sees the window before it is shown.
    bool start(const std::function<void(TForm_player&)>& created = {}) {
        PlayerStart started = startPlayer(*engine_, dialogs_, {.created = created});
        form_ = std::move(started.form);
        return !started.exitStatus && !dialogs_.failed();
    }

    TForm_player& form() { return *form_; }
    AudioEngine& engine() { return *engine_; }
    // Plays the first entry as a double-click does; false when there is none or it does not play.
    bool playFirst() {
        if (form_->entryCount() < 1) return false;
        form_->setItemIndex(0);
        form_->ListBox1DblClick();
        return form_->playback().playState() == PlayState::Playing;
    }
    bool failed() const { return dialogs_.failed(); }

    int indexOf(const std::string& fileName) const {
        for (int i = 0; i < form_->entryCount(); ++i)
            if (platform::fileNamePart(form_->EntryPath(i)) == fileName) return i;
        return -1;
    }

  private:
    FailingDialogs dialogs_;
    std::unique_ptr<AudioEngine> engine_ = engine::createPulseEngine();
    std::unique_ptr<TForm_player> form_;
};

// Calls `then` once, after the first paint in the window has been handled. The window's own area may be
// covered by its children (the form's scroll area), so a paint of any widget in it counts.
class FirstPaint : public QObject {
  public:
    FirstPaint(QWidget& window, std::function<void()> then) : window_(window), then_(std::move(then)) {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !then_) return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == &window_)
            QTimer::singleShot(0, this, std::exchange(then_, {}));
        return false;
    }

  private:
    QWidget& window_;
    std::function<void()> then_;
};

// Runs the event loop, as the program would, until `done` or the timeout; returns `done()`.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= timeout.count()) loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

void runEventsFor(std::chrono::milliseconds time) {
    runEventsUntil([] { return false; }, time);
}

void useOffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

// ---------------------------------------------------------------------------------------------------------
// Child modes

// The program's start in the current directory; prints "shown ENTRIES" once the window has been painted,
// which happens while the first scan runs when it takes longer than a turn of the event loop.
int childWindow(int argc, char** argv) {
    useOffscreenPlatform();
    platform::GuardedApplication app(argc, argv);
    Program program(argv[0]);
    std::unique_ptr<FirstPaint> painted;
    bool shown = false;
    bool inMainLoop = false;
    const bool started = program.start([&](TForm_player& form) {
        // The form itself: the program holds it only once start() returns, after the first scan.
        painted = std::make_unique<FirstPaint>(form, [&shown, &inMainLoop, shownForm = &form] {
            std::printf("shown %d\n", shownForm->entryCount());
            std::fflush(stdout);
            shown = true;
            // A quit during the first scan's event turns would close the window and fail the start.
            if (inMainLoop) QCoreApplication::quit();
        });
    });
    if (!started) return 3;
    if (shown) return 0;
    inMainLoop = true;
    return QApplication::exec();
}

// The least a Qt Widgets program does to show a window of the same size.
int childBareWindow(int argc, char** argv) {
    useOffscreenPlatform();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(730, 560);
    window.show();
    FirstPaint painted(window, [] {
        std::printf("shown 0\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}

// Plays the first entry of the current directory, started through the list; after a second of warm-up
// prints "window CPU WALL" for each of `windows` windows of `windowSeconds`, then "position SECONDS".
int childPlay(int argc, char** argv, double windowSeconds, int windows) {
    useOffscreenPlatform();
    platform::GuardedApplication app(argc, argv);
    Program program(argv[0]);
    if (!program.start() || !program.playFirst()) return 3;

    int done = 0;
    double cpuStart = 0;
    Clock::time_point wallStart;
    QTimer windowEnd;
    windowEnd.setTimerType(Qt::PreciseTimer);
    windowEnd.setInterval(static_cast<int>(windowSeconds * 1000));
    QObject::connect(&windowEnd, &QTimer::timeout, [&] {
        const double cpu = ownCpuSeconds();
        const Clock::time_point wall = Clock::now();
        std::printf("window %.6f %.6f\n", cpu - cpuStart, seconds(wall - wallStart));
        cpuStart = cpu;
        wallStart = wall;
        if (++done == windows) {
            AudioEngine& engine = program.engine();
            const StreamHandle stream = program.form().playback().stream();
            std::printf("position %.3f\n",
                        engine.ChannelBytes2Seconds(stream, engine.ChannelGetPosition(stream, kPosByte)));
            QCoreApplication::quit();
        }
        std::fflush(stdout);
    });
    QTimer::singleShot(1000, [&] {
        cpuStart = ownCpuSeconds();
        wallStart = Clock::now();
        windowEnd.start();
    });
    const int status = QApplication::exec();
    return program.failed() ? 3 : status;
}

// The program at rest in the current directory, as `mode` says: "idle" (a track listed, nothing played),
// "paused" (the first entry played for a second, then paused) or "playing"; "bare" is a bare QWidget shown.
// Prints "ready" once settled, then runs until it is killed.
int childRest(int argc, char** argv, const std::string& mode) {
    useOffscreenPlatform();
    const auto readyLater = [] {
        QTimer::singleShot(1000, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    };
    if (mode == "bare") {
        QApplication app(argc, argv);
        QWidget window;
        window.resize(730, 560);
        window.show();
        readyLater();
        return QApplication::exec();
    }
    platform::GuardedApplication app(argc, argv);
    Program program(argv[0]);
    if (!program.start() || program.form().entryCount() < 1) return 3;
    if (mode != "idle" && !program.playFirst()) return 3;
    QTimer::singleShot(1000, [&] {
        if (mode == "paused") program.form().Button2Click();
        readyLater();
    });
    const int status = QApplication::exec();
    return program.failed() ? 3 : status;
}

// Plays the first entry of the current directory for a second, then prints "close T" (the monotonic clock,
// in seconds) and closes the window; the process then ends as the program's does.
int childCloseWhilePlaying(int argc, char** argv) {
    useOffscreenPlatform();
    platform::GuardedApplication app(argc, argv);
    Program program(argv[0]);
    if (!program.start() || !program.playFirst()) return 3;
    QTimer::singleShot(1000, [&] {
        std::printf("close %.6f\n", seconds(Clock::now().time_since_epoch()));
        std::fflush(stdout);
        program.form().close();
    });
    return QApplication::exec();
}

// ---------------------------------------------------------------------------------------------------------
// Rows

// The kind of server bench/run started, for the rows' names.
std::string serverName() {
    const char* kind = std::getenv("QF_SOUND_SERVER");
    return kind != nullptr && std::string(kind) == "pipewire" ? "PipeWire" : "PulseAudio";
}
// Rows measured on PulseAudio keep their plain names; those on PipeWire say so.
std::string serverSuffix() { return serverName() == "PipeWire" ? ", PipeWire" : ""; }

void row(const char* what, double ours, const char* unit, const char* baseName, double base, double goal,
         const char* goalText, bool& allOk) {
    const bool ok = ours <= goal;
    allOk = allOk && ok;
    printRow({.what = what,
              .ours = ours,
              .unit = unit,
              .baseline = baseName,
              .base = base,
              .goal = goalText,
              .ok = ok});
}

// Unwinds, so that the children of a failed measurement are killed on the way out.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// ---------------------------------------------------------------------------------------------------------
// Start to a shown window

// 20 folders of 100 folders of 10 names (MP3 and WAV); the files are empty, the scan does not open them.
void makeTree(const std::filesystem::path& root) {
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 100; ++b) {
            const auto folder = root / ("artist " + std::to_string(a)) / ("album " + std::to_string(b));
            std::filesystem::create_directories(folder);
            for (int t = 0; t < 10; ++t)
                std::ofstream(folder / ("track " + std::to_string(t) + (t % 2 ? ".wav" : ".mp3")));
        }
}

// Wall time from before the exec to the child's "shown" line; the list may still be filling then.
double timeToShown(const std::string& mode, const std::filesystem::path& cwd) {
    // The folder is looked up first, as a user's shell in it has done: the spawn's change into it is
    // the launcher's cost, not the program's (one round trip on a slow file system).
    std::error_code ignored;
    (void)std::filesystem::exists(cwd, ignored);
    const Clock::time_point start = Clock::now();
    Child child({selfPath(), mode}, cwd.string());
    const auto line = child.readLine(60s);
    const double took = seconds(Clock::now() - start);
    // A child that never showed its window is killed, not waited for.
    child.finish(line ? 0 : SIGKILL);
    if (!line || !line->starts_with("shown "))
        fail(mode + " in " + cwd.string() + " did not show its window");
    // Shown, then failed: a box (its text is on the child's standard error), such as no sound server
    // within the engine's bound.
    if (child.exitStatus() != 0)
        fail(mode + " in " + cwd.string() + " showed its window, then exited with status " +
             std::to_string(child.exitStatus()));
    return took;
}

int startTime(const std::filesystem::path& dir, int runs) {
    const auto tree = dir / "tree";
    const auto empty = dir / "empty";
    makeTree(tree);
    std::filesystem::create_directories(empty);
    std::vector<double> bare, emptyWindow, treeWindow;
    // One round first to warm the page cache.
    for (int run = -1; run < runs; ++run) {
        const double b = timeToShown("bare-window", empty);
        const double e = timeToShown("window", empty);
        const double t = timeToShown("window", tree);
        if (run < 0) continue;
        bare.push_back(b);
        emptyWindow.push_back(e);
        treeWindow.push_back(t);
    }
    bool allOk = true;
    row("start to shown window, 20,000-file list", median(treeWindow) * 1e3, "ms", "bare QWidget shown",
        median(bare) * 1e3, 400, "<= 400 ms", allOk);
    row("start to shown window, empty folder", median(emptyWindow) * 1e3, "ms", "bare QWidget shown",
        median(bare) * 1e3, 400, "<= 400 ms", allOk);
    std::filesystem::remove_all(tree);
    return allOk ? 0 : 1;
}

// What starting any program in `cwd` costs the launcher (its change into the folder is one round trip on
// a slow file system, even when the folder was just looked up): a spawn of true there.
double launchCost(const std::filesystem::path& cwd) {
    std::error_code ignored;
    (void)std::filesystem::exists(cwd, ignored);
    const Clock::time_point start = Clock::now();
    Child({"true"}, cwd.string(), Child::Output::Discarded).finish(0);
    return seconds(Clock::now() - start);
}

// Started in a folder of a FUSE view that answers every operation 50 ms late, as a far network file system
// does, with and without entry types in its listings; against the same start in the local folder it shows.
// Both less the launcher's own cost in the folder, measured in the same round.
int slowStart(const std::filesystem::path& dir, int runs) {
    const auto source = dir / "slow";
    for (int album = 0; album < 40; ++album) {
        const auto folder = source / "music" / ("album " + std::to_string(album));
        std::filesystem::create_directories(folder);
        for (int t = 0; t < 10; ++t) std::ofstream(folder / ("track " + std::to_string(t) + ".mp3"));
    }
    const auto start = [](const std::filesystem::path& folder) {
        const double launch = launchCost(folder);
        return timeToShown("window", folder) - launch;
    };
    std::vector<double> local;
    for (int run = -1; run < runs; ++run) {
        const double took = start(source / "music");
        if (run >= 0) local.push_back(took);
    }
    bool allOk = true;
    for (const bool untyped : {false, true}) {
        testing::StallingFileSystem fs(source.string(), {.delay = 50ms, .untyped = untyped, .holds = {}});
        if (!fs.mounted()) {
            std::fprintf(stderr, "app_bench: no FUSE view: %s%s\n", fs.skipReason().c_str(),
                         fs.failure().c_str());
            return 1;
        }
        std::vector<double> slow;
        for (int run = 0; run < runs; ++run) slow.push_back(start(fs.path("music")));
        row(untyped ? "start to shown window, folder on FUSE at 50 ms an operation, no entry types"
                    : "start to shown window, folder on FUSE at 50 ms an operation",
            median(slow) * 1e3, "ms", "the same start on the local folder", median(local) * 1e3,
            median(local) * 1.5e3, "<= 1.5 x local", allOk);
    }
    std::filesystem::remove_all(source);
    return allOk ? 0 : 1;
}

// From the window's close to the process's end while the playing track's file hangs part-way on a FUSE
// view (a mount gone dead under a track), against the same close with the track on the local folder.
int hungClose(const std::filesystem::path& dir, int runs) {
    const auto source = dir / "hung";
    std::filesystem::create_directories(source / "album");
    // 10 s of 44.1 kHz stereo: the view answers its first 256 KiB, then no read.
    if (!testing::writeWav((source / "album" / "t.wav").string(), 44100, 2,
                           testing::sine(441000, 2, 44100, 440)))
        fail("cannot write the track");
    const auto closeToEnd = [](const std::filesystem::path& folder) {
        Child child({selfPath(), "close-playing"}, folder.string());
        const auto line = child.readLine(60s);
        if (!line || !line->starts_with("close ")) {
            child.finish(SIGKILL);
            fail("the player in " + folder.string() + " did not play and close");
        }
        const double closed = std::atof(line->c_str() + 6);
        child.finish(0);
        const double ended = seconds(Clock::now().time_since_epoch());
        if (child.exitStatus() != 0) fail("the player in " + folder.string() + " failed");
        return ended - closed;
    };
    std::vector<double> local, hung;
    for (int run = 0; run < runs; ++run) local.push_back(closeToEnd(source / "album"));
    for (int run = 0; run < runs; ++run) {
        testing::StallingFileSystem fs(source.string(),
                                       {.delay = 0ms, .untyped = false, .holds = {"lateread:/album/t.wav"}});
        if (!fs.mounted()) {
            std::fprintf(stderr, "app_bench: no FUSE view: %s%s\n", fs.skipReason().c_str(),
                         fs.failure().c_str());
            return 1;
        }
        hung.push_back(closeToEnd(fs.path("album")));
        if (fs.held() == 0) fail("the track's read never hung");
    }
    bool allOk = true;
    row("window close to process end, the playing track's file hung on FUSE", median(hung) * 1e3, "ms",
        "the same close on the local folder", median(local) * 1e3, 1000, "<= 1 s", allOk);
    std::filesystem::remove_all(source);
    return allOk ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// CPU while playing

int cpuWhilePlaying(const std::filesystem::path& dir, const std::string& file, int windows,
                    double windowSeconds) {
    const auto timeout = std::chrono::milliseconds(static_cast<int>(windowSeconds * 2000)) + 20s;
    std::vector<double> ours;
    {
        Child program({selfPath(), "play", std::to_string(windowSeconds), std::to_string(windows)},
                      dir.string());
        for (int w = 0; w < windows; ++w) {
            const auto line = program.readLine(timeout);
            double cpu = 0, wall = 0;
            if (!line || std::sscanf(line->c_str(), "window %lf %lf", &cpu, &wall) != 2 || wall <= 0)
                fail("the program did not report its CPU while playing");
            ours.push_back(cpu / wall * 100);
        }
        const auto position = program.readLine(timeout);
        double played = 0;
        if (!position || std::sscanf(position->c_str(), "position %lf", &played) != 1 ||
            played < windows * windowSeconds * 0.9)
            fail("the program did not play through the windows");
        program.finish(0);
        if (program.exitStatus() != 0) fail("the playing program failed");
    }

    std::vector<double> base;
    const Clock::time_point mpg123Start = Clock::now();
    Child mpg123({"mpg123", "-q", file}, dir.string());
    std::this_thread::sleep_for(1s);
    for (int w = 0; w < windows; ++w) {
        const double cpu = processCpuSeconds(mpg123.pid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::duration<double>(windowSeconds));
        const double used = processCpuSeconds(mpg123.pid()) - cpu;
        const double wall = seconds(Clock::now() - start);
        if (!mpg123.running()) fail("mpg123 ended before its windows did");
        base.push_back(used / wall * 100);
    }
    const rusage whole = mpg123.finish(SIGTERM);
    const double ran = seconds(Clock::now() - mpg123Start);
    std::fprintf(stderr,
                 "app_bench: note: mpg123 used %.3f s of CPU in its %.0f s run (wait4: %.2f %% of a core)\n",
                 cpuSeconds(whole), ran, cpuSeconds(whole) / ran * 100);

    bool allOk = true;
    const std::string what = "CPU playing 128k MP3, % core (" + std::to_string(windows) + "x" +
                             std::to_string(static_cast<int>(windowSeconds)) + " s)";
    row(what.c_str(), median(ours), "%", "mpg123 -q", median(base), 1.0, "<= 1 %", allOk);
    return allOk ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// Wake-ups at rest and while playing

// Wake-ups a second of a running process, one figure per window, over all its threads.
std::vector<double> wakeupsPerSecond(Child& process, int windows, double windowSeconds,
                                     const std::string& who) {
    std::vector<double> rates;
    for (int w = 0; w < windows; ++w) {
        const std::uint64_t before = processWakeups(process.pid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::duration<double>(windowSeconds));
        const std::uint64_t after = processWakeups(process.pid());
        const double wall = seconds(Clock::now() - start);
        if (!process.running()) fail(who + " ended before its windows did");
        rates.push_back(static_cast<double>(after > before ? after - before : 0) / wall);
    }
    return rates;
}

int wakeups(const std::filesystem::path& dir, const std::string& file, int windows, double windowSeconds) {
    const auto atRest = [&](const std::string& mode) {
        Child child({selfPath(), "rest", mode}, dir.string());
        const auto line = child.readLine(30s);
        if (!line || *line != "ready") fail("the program did not settle " + mode);
        const double rate = median(wakeupsPerSecond(child, windows, windowSeconds, mode));
        child.finish(SIGTERM);
        return rate;
    };
    const double bare = atRest("bare");
    const double idle = atRest("idle");
    const double paused = atRest("paused");
    const double playing = atRest("playing");

    Child mpg123({"mpg123", "-q", file}, dir.string());
    std::this_thread::sleep_for(1s);
    const double base = median(wakeupsPerSecond(mpg123, windows, windowSeconds, "mpg123"));
    mpg123.finish(SIGTERM);

    bool allOk = true;
    row("wake-ups/s idle, a track listed", idle, "/s", "bare QWidget shown", bare, 1, "<= 1 /s", allOk);
    row("wake-ups/s paused", paused, "/s", "bare QWidget shown", bare, 1, "<= 1 /s", allOk);
    // While playing: the 30 ms tick, and what the sound output needs (mpg123's own wake-ups).
    row("wake-ups/s playing a 128k MP3", playing, "/s", "mpg123 -q", base, base + 1000.0 / 30, "<= tick+base",
        allOk);
    return allOk ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// The sound server's own cost

// CPU of every process of the server (pulse-server's DIR/pids), % of a core: one figure per window.
std::vector<double> serverCpu(const std::filesystem::path& pidsFile, int windows, double windowSeconds) {
    std::vector<pid_t> pids;
    std::ifstream in(pidsFile);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    if (pids.empty()) fail("no server pids in " + pidsFile.string());
    const auto total = [&] {
        double sum = 0;
        for (pid_t pid : pids) sum += processCpuSeconds(pid);
        return sum;
    };
    std::vector<double> figures;
    for (int w = 0; w < windows; ++w) {
        const double before = total();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::duration<double>(windowSeconds));
        figures.push_back((total() - before) / seconds(Clock::now() - start) * 100);
    }
    return figures;
}

// The latency the server set for the program's stream, in ms: on PulseAudio the null sink's ("configured"
// in pactl's list of sinks), on PipeWire the graph latency the stream asks (its node.latency).
double sinkLatencyMs() {
    const bool pipewire = serverName() == "PipeWire";
    std::FILE* pipe =
        ::popen(pipewire ? "pactl list sink-inputs 2>/dev/null" : "pactl list sinks 2>/dev/null", "r");
    if (pipe == nullptr) return -1;
    double latency = -1;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double now = 0, usec = 0, frames = 0, rate = 0;
        if (!pipewire && std::sscanf(line, " Latency: %lf usec, configured %lf usec", &now, &usec) == 2)
            latency = usec / 1000;
        if (pipewire && std::sscanf(line, " node.latency = \"%lf/%lf\"", &frames, &rate) == 2 && rate > 0)
            latency = frames / rate * 1000;
    }
    ::pclose(pipe);
    return latency;
}

// The server's CPU with no client, with the program playing or paused, and with mpg123 playing the same
// file; the sink latency while the program plays.
int serverCost(const std::filesystem::path& dir, const std::string& file,
               const std::filesystem::path& pidsFile, int windows, double windowSeconds) {
    const std::string server = serverName();
    std::this_thread::sleep_for(1s);
    const double idle = median(serverCpu(pidsFile, windows, windowSeconds));
    double sinkLatency = -1;
    const auto withProgram = [&](const std::string& mode) {
        Child child({selfPath(), "rest", mode}, dir.string());
        const auto line = child.readLine(30s);
        if (!line || *line != "ready") fail("the program did not settle " + mode);
        if (mode == "playing") sinkLatency = sinkLatencyMs();
        const double figure = median(serverCpu(pidsFile, windows, windowSeconds));
        if (!child.running()) fail("the program ended while " + mode);
        child.finish(SIGTERM);
        std::this_thread::sleep_for(500ms);
        return figure;
    };
    const double playing = withProgram("playing");
    const double paused = withProgram("paused");
    double mpg123 = 0, mpg123Latency = -1;
    {
        Child player({"mpg123", "-q", "-o", "pulse", file}, dir.string());
        std::this_thread::sleep_for(1s);
        mpg123Latency = sinkLatencyMs();
        mpg123 = median(serverCpu(pidsFile, windows, windowSeconds));
        if (!player.running()) fail("mpg123 ended before its windows did");
        player.finish(SIGTERM);
    }

    bool allOk = true;
    row(("server CPU, program playing, " + server).c_str(), playing, "%", "mpg123 -o pulse", mpg123,
        mpg123 * 1.2, "<= 1.2x", allOk);
    row(("server CPU, program paused, " + server).c_str(), paused, "%", "no client", idle, idle + 0.5,
        "<= +0.5 %", allOk);
    printRow({.what = "sink latency, program playing, " + server,
              .ours = sinkLatency,
              .unit = "ms",
              .baseline = "mpg123 -o pulse",
              .base = mpg123Latency,
              .goal = "tens of ms",
              .ok = true,
              .decimals = 1,
              .ratio = false});
    return allOk ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// Dropouts beside a load

// A stretch of the recording where the sink got nothing new to play: frames each equal to the one before
// (exact zeros, or a sample held), longer than a signal without digital silence ever repeats itself.
constexpr std::size_t kDropoutFrames = 8;

struct Dropouts {
    std::size_t count = 0;
    std::size_t frames = 0;   // all of them together
    std::size_t longest = 0;  // frames
    std::size_t heard = 0;    // frames from the first sounding frame to the last
};

// The dropouts of an interleaved stereo recording between its first and last frame that is not silent.
Dropouts dropoutsIn(const std::vector<std::int16_t>& samples) {
    const std::size_t frames = samples.size() / 2;
    const auto silent = [&](std::size_t f) { return samples[2 * f] == 0 && samples[2 * f + 1] == 0; };
    std::size_t first = 0, last = frames;
    while (first < frames && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    Dropouts found;
    found.heard = last - first;
    const auto close = [&](std::size_t run) {
        if (run < kDropoutFrames) return;
        ++found.count;
        found.frames += run;
        found.longest = std::max(found.longest, run);
    };
    std::size_t run = 1;
    for (std::size_t f = first + 1; f < last; ++f) {
        if (samples[2 * f] == samples[2 * f - 2] && samples[2 * f + 1] == samples[2 * f - 1]) {
            ++run;
            continue;
        }
        close(run);
        run = 1;
    }
    close(run);
    return found;
}

// What the null sink's monitor heard of `player` (started in `dir`) over `seconds` of playing, while `load`
// runs beside it: the load starts first and ends after the player.
Dropouts playBesideLoad(const std::vector<std::string>& player, const std::filesystem::path& dir, int seconds,
                        const std::vector<std::string>& load, const std::string& who) {
    MonitorRecorder tape({.source = "null.monitor", .channels = 2});
    if (!tape.ok()) fail("cannot record null.monitor");
    Child stress(load, dir.parent_path().string(), Child::Output::Discarded);
    std::this_thread::sleep_for(2s);
    if (!stress.running()) fail("the load ended before " + who + " started");
    {
        Child child(player, dir.string(), Child::Output::Discarded);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        if (!child.running()) fail(who + " ended before its " + std::to_string(seconds) + " s");
        child.finish(SIGTERM);
    }
    if (!stress.running()) fail("the load ended before " + who + " did");
    // stress-ng ends its workers and removes its files on SIGINT.
    stress.finish(SIGINT);
    const Dropouts found = dropoutsIn(tape.finish());
    if (found.heard < static_cast<std::size_t>(seconds - 5) * kMonitorRate)
        fail(who + " was heard for " + std::to_string(found.heard / kMonitorRate) + " s only");
    return found;
}

// DIR holds the list the program plays from its first entry on (and mpg123 in its order), so that an
// automatic advance falls within the `seconds`; `load` is the command that runs beside each.
int dropouts(const std::filesystem::path& dir, int seconds, const std::vector<std::string>& load) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".mp3") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) fail("no MP3 in " + dir.string());
    std::vector<std::string> mpg123{"mpg123", "-q", "-o", "pulse"};
    mpg123.insert(mpg123.end(), files.begin(), files.end());

    const Dropouts ours = playBesideLoad({selfPath(), "rest", "playing"}, dir, seconds, load, "the program");
    const Dropouts base = playBesideLoad(mpg123, dir, seconds, load, "mpg123");
    const std::string what = "dropouts in " + std::to_string(seconds) + " s beside a load" + serverSuffix();
    const auto print = [&](const std::string& name, double a, double b, const char* unit, bool ok) {
        printRow({.what = name,
                  .ours = a,
                  .unit = unit,
                  .baseline = "mpg123 -o pulse",
                  .base = b,
                  .goal = "0",
                  .ok = ok,
                  .decimals = 0,
                  .ratio = false});
    };
    print(what, static_cast<double>(ours.count), static_cast<double>(base.count), "", ours.count == 0);
    print(what + ", frames", static_cast<double>(ours.frames), static_cast<double>(base.frames), "frames",
          ours.frames == 0);
    std::fprintf(
        stderr, "app_bench: note: dropouts%s: longest %.1f ms (mpg123 %.1f ms); %.1f s and %.1f s heard\n",
        serverSuffix().c_str(), ours.longest * 1e3 / kMonitorRate, base.longest * 1e3 / kMonitorRate,
        static_cast<double>(ours.heard) / kMonitorRate, static_cast<double>(base.heard) / kMonitorRate);
    return ours.count == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// Latencies heard on the monitor

double waitHeard(const MonitorStopwatch& monitor, const char* what) {
    if (!runEventsUntil([&] { return monitor.heard().has_value(); }, 3s))
        fail(std::string(what) + ": nothing heard");
    return std::chrono::duration<double, std::milli>(*monitor.heard()).count();
}

void waitQuiet(const MonitorStopwatch& monitor) {
    if (!runEventsUntil([&] { return monitor.quietFor() >= 300ms; }, 5s))
        fail("the monitor does not go quiet");
}

int latency(int argc, char** argv, const std::filesystem::path& dir, int runs) {
    useOffscreenPlatform();
    platform::GuardedApplication app(argc, argv);
    MonitorStopwatch monitor;
    if (!monitor.ok()) fail("cannot record null.monitor");

    std::vector<double> bare;
    {
        BareClient client;
        if (!client.ok()) fail("the bare client cannot connect");
        const auto tone = squareTone(0.5);
        for (int run = 0; run < runs; ++run) {
            waitQuiet(monitor);
            monitor.arm();
            if (!client.write(tone)) fail("the bare client cannot write");
            bare.push_back(waitHeard(monitor, "bare client"));
        }
    }

    // The program scans its current directory.
    std::filesystem::current_path(dir);
    Program program(argv[0]);
    if (!program.start()) fail("the program did not start");
    TForm_player& form = program.form();
    const int tone = program.indexOf("tone.mp3");
    const int gapTone = program.indexOf("gap_tone.mp3");
    if (tone < 0 || gapTone < 0) fail("tone.mp3 or gap_tone.mp3 is not in the list");

    std::vector<double> start, seek;
    for (int run = 0; run < runs; ++run) {
        waitQuiet(monitor);
        form.setItemIndex(tone);
        monitor.arm();
        form.ListBox1DblClick();
        start.push_back(waitHeard(monitor, "double-click"));
        form.Button3Click();
    }
    // gap_tone.mp3: 4 s of silence, then the tone.
    constexpr std::uint64_t kToneByte = 4 * 44100 * 4;
    for (int run = 0; run < runs; ++run) {
        waitQuiet(monitor);
        form.setItemIndex(gapTone);
        form.ListBox1DblClick();
        runEventsFor(800ms);
        if (monitor.quietFor() < 700ms || form.playback().playState() != PlayState::Playing)
            fail("gap_tone.mp3 does not start with silence");
        const int bar = form.playback().barScale().toBar(kToneByte);
        monitor.arm();
        form.ScrollBar1Scroll(QAbstractSlider::SliderMove, bar);
        seek.push_back(waitHeard(monitor, "seek"));
        form.Button3Click();
    }
    if (program.failed()) fail("the program showed a box");

    bool allOk = true;
    row(("double-click to first sample heard" + serverSuffix()).c_str(), median(start), "ms",
        "bare pa_simple write", median(bare), 50, "<= 50 ms", allOk);
    row(("seek to first sample heard" + serverSuffix()).c_str(), median(seek), "ms", "bare pa_simple write",
        median(bare), 100, "<= 100 ms", allOk);
    return allOk ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// Silence at an automatic advance

// The longest quiet run and the largest step of the 441.7 Hz sine itself, at half scale: what the monitor
// hears of it with no seam at all.
Seam sineOwnSeam() { return measureSeam(testing::sine(kMonitorRate, 1, kMonitorRate, 441.7, 16384)); }

// DIR holds wav/, mp3/ and rate/, each with a.mp3 and b.wav: the two halves of a 2 s sine cut mid-cycle
// (named so that the list has them in this order; the engine picks the decoder by content).
// `names`: which of them, all three when empty.
int gapless(int argc, char** argv, const std::filesystem::path& dir, int runs,
            std::vector<std::string> names) {
    useOffscreenPlatform();
    platform::GuardedApplication app(argc, argv);
    const Seam own = sineOwnSeam();
    bool allOk = true;
    if (names.empty()) names = {"wav", "mp3", "rate"};
    for (const std::string& name : names) {
        std::vector<double> ours, mpv, oursStep, mpvStep;
        std::filesystem::current_path(dir / name);
        for (int run = 0; run < runs; ++run) {
            {
                MonitorRecorder tape;
                if (!tape.ok()) fail("cannot record null.monitor");
                Program program(argv[0]);
                if (!program.start()) fail("the program did not start");
                TForm_player& form = program.form();
                if (program.indexOf("a.mp3") != 0 || program.indexOf("b.wav") != 1)
                    fail("a.mp3, b.wav not listed");
                runEventsFor(200ms);
                form.setItemIndex(0);
                form.ListBox1DblClick();
                const StreamHandle first = form.playback().stream();
                // The second entry's own stream played to its end: while the advance waits for its answer
                // the list already shows b.wav and the stream is still a.mp3's, at its end.
                auto ended = [&] {
                    const StreamHandle stream = form.playback().stream();
                    return form.itemIndex() == 1 && stream != first &&
                           program.engine().ChannelGetPosition(stream, kPosByte) ==
                               program.engine().ChannelGetLength(stream, kPosByte);
                };
                if (!runEventsUntil(ended, 10s) || program.failed()) fail(name + ": no advance");
                runEventsFor(300ms);
                form.close();
                const Seam seam = measureSeam(tape.finish());
                ours.push_back(
                    static_cast<double>(seam.silence > own.silence ? seam.silence - own.silence : 0));
                oursStep.push_back(seam.stepAroundSilence);
            }
            MonitorRecorder tape;
            runEventsFor(200ms);
            if (std::system(
                    "mpv --no-config --really-quiet --no-video --gapless-audio=yes --ao=pulse a.mp3 b.wav") !=
                0)
                fail("mpv failed");
            runEventsFor(300ms);
            const Seam seam = measureSeam(tape.finish());
            mpv.push_back(static_cast<double>(seam.silence > own.silence ? seam.silence - own.silence : 0));
            mpvStep.push_back(seam.stepAroundSilence);
        }
        const std::string what = std::string("silence at an automatic advance, ") +
                                 (name == "wav"   ? "WAV halves"
                                  : name == "mp3" ? "MP3 halves"
                                                  : "44.1 -> 48 kHz") +
                                 serverSuffix();
        // Goal: nothing at the same rate. At a change of rate: 1 ms on PulseAudio, one graph cycle of
        // PipeWire's default quantum (1024 frames) there.
        const bool pipewire = serverName() == "PipeWire";
        const double goal = name != "rate" ? 0.0 : pipewire ? 1024 : kMonitorRate * 0.001;
        const bool ok = median(ours) <= goal;
        allOk = allOk && ok;
        printRow({.what = what,
                  .ours = median(ours),
                  .unit = "smp",
                  .baseline = "mpv --gapless-audio",
                  .base = median(mpv),
                  .goal = goal == 0  ? "0 smp"
                          : pipewire ? "<= 1024 smp"
                                     : "<= 44 smp",
                  .ok = ok,
                  .decimals = 0,
                  .ratio = false});
        std::fprintf(stderr,
                     "app_bench: note: %s%s: largest step at the seam %.0f (mpv %.0f; the sine's own %d)\n",
                     name.c_str(), serverSuffix().c_str(), median(oursStep), median(mpvStep), own.step);
    }
    return allOk ? 0 : 1;
}

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s start-time DIR RUNS | slow-start DIR RUNS | hung-close DIR RUNS | cpu DIR MP3 "
                 "WINDOWS WINDOW_SECONDS\n"
                 "       | latency DIR RUNS | wakeups DIR MP3 WINDOWS WINDOW_SECONDS\n"
                 "       | gapless DIR RUNS [wav|mp3|rate...]\n"
                 "       | server-cpu DIR MP3 SERVER_PIDS_FILE WINDOWS WINDOW_SECONDS\n"
                 "       | dropouts DIR SECONDS LOAD_COMMAND...\n"
                 "       (child modes: window, bare-window, play WINDOW_SECONDS WINDOWS,\n"
                 "        rest idle|paused|playing|bare)\n",
                 argv0);
    return 2;
}

}  // namespace
}  // namespace quillfen::bench

int main(int argc, char** argv) {
    using namespace quillfen::bench;
    if (argc < 2) return usage(argv[0]);
    const std::string mode = argv[1];
    // Qt sees only the program name, as the program itself does.
    int qtArgc = 1;
    try {
        if (mode == "window") return childWindow(qtArgc, argv);
        if (mode == "bare-window") return childBareWindow(qtArgc, argv);
        if (mode == "play" && argc == 4)
            return childPlay(qtArgc, argv, std::atof(argv[2]), std::atoi(argv[3]));
        if (mode == "rest" && argc == 3) return childRest(qtArgc, argv, argv[2]);
        if (mode == "close-playing") return childCloseWhilePlaying(qtArgc, argv);
        if (mode == "hung-close" && argc == 4) return hungClose(argv[2], std::max(5, std::atoi(argv[3])));
        if (mode == "wakeups" && argc == 6)
            return wakeups(argv[2], argv[3], std::max(5, std::atoi(argv[4])), std::atof(argv[5]));
        if (mode == "start-time" && argc == 4) return startTime(argv[2], std::max(5, std::atoi(argv[3])));
        if (mode == "slow-start" && argc == 4) return slowStart(argv[2], std::max(5, std::atoi(argv[3])));
        if (mode == "cpu" && argc == 6)
            return cpuWhilePlaying(argv[2], argv[3], std::max(5, std::atoi(argv[4])), std::atof(argv[5]));
        if (mode == "server-cpu" && argc == 7)
            return serverCost(argv[2], argv[3], argv[4], std::max(5, std::atoi(argv[5])), std::atof(argv[6]));
        if (mode == "dropouts" && argc >= 5)
            return dropouts(argv[2], std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
        if (mode == "latency" && argc == 4)
            return latency(qtArgc, argv, argv[2], std::max(5, std::atoi(argv[3])));
        if (mode == "gapless" && argc >= 4)
            return gapless(qtArgc, argv, argv[2], std::max(5, std::atoi(argv[3])),
                           std::vector<std::string>(argv + 4, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "app_bench: %s\n", error.what());
        return 2;
    }
    return usage(argv[0]);
}
