// The main of every widget test: the offscreen platform, the program's name, and a window closed by one
// test does not end the event loop of the next. Built with QF_TEST_GUARDED_APPLICATION it runs under the
// program's guarded application, for the tests of that class; the others run under a plain one, so that
// an exception in a handler ends the run instead of waiting on an error box.
#include <gtest/gtest.h>

#include <QApplication>

#ifdef QF_TEST_GUARDED_APPLICATION
#include "platform/GuardedApplication.h"
using TestApplication = quillfen::platform::GuardedApplication;
#else
using TestApplication = QApplication;
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillfen"));
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
