#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>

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

}  // namespace
}  // namespace quillfen::platform
