/*
 * Sends and posts events to an object whose handler throws, and checks that the application object
 * catches the exception, reports it through its dialogs and keeps delivering events. The fixture
 * needs the running application instance to be a GuardedApplication, and lends it a recording
 * dialogs object for the length of each test.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <stdexcept>

#include "RecordingDialogs.h"
#include "platform/Dialogs.h"
#include "platform/GuardedApplication.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::RecordingDialogs;

class Throwing : public QObject {
  public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("Unable to insert a line");
        if (e->type() == QEvent::User + 1) throw 42;
        if (e->type() == QEvent::User + 2) ++handled;
        return QObject::event(e);
    }
};

class GuardedApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = dynamic_cast<GuardedApplication*>(QCoreApplication::instance());
        ASSERT_NE(app_, nullptr);
        app_->setDialogs(&dialogs_);
    }
    void TearDown() override {
        // The application outlives the fixture and dialogs_ does not, so the pointer has to be
        // cleared here. TearDown also runs when the assertion in SetUp failed, and app_ is null
        // then.
        if (app_) app_->setDialogs(nullptr);
    }
    GuardedApplication* app_ = nullptr;
    RecordingDialogs dialogs_;
};

TEST_F(GuardedApplicationTest, ExceptionFromAHandlerGoesToTheErrorBoxAndTheProgramGoesOn) {
    Throwing receiver;
    QEvent failing(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &failing));
    EXPECT_EQ(dialogs_.errors, QStringList{"Unable to insert a line"});  // the box adds the period

    QEvent later(QEvent::Type(QEvent::User + 2));
    QCoreApplication::sendEvent(&receiver, &later);
    EXPECT_EQ(receiver.handled, 1);
}

TEST_F(GuardedApplicationTest, PostedEventThatThrowsSomethingElseShowsAGenericText) {
    Throwing receiver;
    // Posted events must be on the heap because the queue takes ownership and deletes them;
    // sendEvent above works with events on the stack.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + 2)));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs_.errors.size(), 1);
    EXPECT_FALSE(dialogs_.errors[0].isEmpty());
    EXPECT_EQ(receiver.handled, 1);  // the queue went on after the failure
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(dialogs_.fatals.isEmpty());
}

}  // namespace
}  // namespace quillfen::platform
