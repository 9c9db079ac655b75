#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "platform/Background.h"

namespace quillfen::platform {
namespace {

using testing::runLoopUntil;

TEST(Background, TheAnswerRunsOnTheReceiversThread_WithTheWorkersResult) {
    QObject receiver;
    std::unique_ptr<int> answer;
    QThread* answeredOn = nullptr;
    QThread* workedOn = nullptr;
    runInBackground(
        &receiver,
        [&workedOn] {
            workedOn = QThread::currentThread();
            return std::make_unique<int>(42);  // move-only, as an opened file is
        },
        [&](std::unique_ptr<int> result) {
            answeredOn = QThread::currentThread();
            answer = std::move(result);
        });
    ASSERT_TRUE(runLoopUntil([&] { return answer != nullptr; }));
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(answeredOn, receiver.thread());
    EXPECT_NE(workedOn, receiver.thread());
}

// A file system that answers only after the window went: the answer is dropped, nothing runs on the freed
// receiver (AddressSanitizer would tell), and the worker's captures are released.
TEST(Background, AReceiverGoneBeforeTheAnswer_IsNotCalled) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> captured = alive;
    std::atomic<bool> called{false};
    {
        auto receiver = std::make_unique<QObject>();
        runInBackground(
            receiver.get(),
            [released] {
                released.wait();
                return 1;
            },
            [alive, &called](int) { called = true; });
        alive.reset();
    }
    release.set_value();
    ASSERT_TRUE(runLoopUntil([&] { return captured.expired(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// The watch's listings and the workers' answers: every value posted from any thread arrives once, on the
// receiver's thread, in the order each thread posted; once closed, a post is refused and the value stays
// with the poster, to be let go on its thread.
TEST(Mailbox, EachValueArrivesOnceInItsThreadsOrder_AfterCloseAPostIsRefusedAndKeptByThePoster) {
    QObject receiver;
    std::vector<std::pair<int, int>> got;
    std::set<QThread*> deliveredOn;
    auto [box, waker] = openMailbox<std::pair<int, int>>(&receiver, [&](std::pair<int, int> value) {
        deliveredOn.insert(QThread::currentThread());
        got.push_back(value);
    });
    constexpr int kThreads = 4, kEach = 2000;
    {
        std::vector<std::jthread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([box = box, t] {
                for (int i = 0; i < kEach; ++i) EXPECT_TRUE(box->post({t, i}));
            });
    }
    ASSERT_TRUE(runLoopUntil([&] { return got.size() >= kThreads * kEach; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(got.size(), std::size_t{kThreads * kEach});
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : got) EXPECT_EQ(i, next[t]++) << "from thread " << t;
    EXPECT_EQ(deliveredOn, std::set<QThread*>{receiver.thread()});

    auto [closedBox, closedWaker] = openMailbox<std::unique_ptr<int>>(
        &receiver, [&](std::unique_ptr<int>) { ADD_FAILURE() << "delivered after close"; });
    closedWaker->close();
    auto value = std::make_unique<int>(7);
    std::thread([&] { EXPECT_FALSE(closedBox->post(std::move(value))); }).join();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    QCoreApplication::processEvents();
}

// A check asked on every tick while the file system is slow: one thread makes every call, and the asks
// made during a call make one call after it, not one each.
TEST(RepeatingWorker, AsksDuringACall_MakeOneMoreCall_AllOnOneThreadBesideTheReceiver) {
    QObject receiver;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto threads = std::make_shared<std::set<std::thread::id>>();  // the worker's own until it answers
    std::vector<int> answers;
    RepeatingWorker worker(
        &receiver,
        [released, calls, threads] {
            threads->insert(std::this_thread::get_id());
            if (++*calls == 1) released.wait();
            return calls->load();
        },
        [&answers](int call) { answers.push_back(call); });
    worker.ask();
    ASSERT_TRUE(runLoopUntil([&] { return *calls == 1; }));
    worker.ask();
    worker.ask();
    worker.ask();
    release.set_value();
    ASSERT_TRUE(runLoopUntil([&] { return answers.size() == 2; }));
    worker.ask();
    ASSERT_TRUE(runLoopUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threads->size(), 1u);
    EXPECT_FALSE(threads->contains(std::this_thread::get_id()));
}

// The prepared track dropped while its check hangs: nothing answers afterwards, and once the call
// returns the thread ends and lets go of what it holds.
TEST(RepeatingWorker, GoneDuringACall_AnswersNothing_AndItsThreadEnds) {
    QObject receiver;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> captured = alive;
    std::atomic<bool> started{false};
    bool called = false;
    {
        RepeatingWorker worker(
            &receiver,
            [released, alive, &started] {
                started = true;
                released.wait();
                return 1;
            },
            [&called](int) { called = true; });
        alive.reset();
        worker.ask();
        ASSERT_TRUE(runLoopUntil([&] { return started.load(); }));
    }
    release.set_value();
    ASSERT_TRUE(runLoopUntil([&] { return captured.expired(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillfen::platform
