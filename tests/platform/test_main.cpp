#include <gtest/gtest.h>

#include "platform/GuardedApplication.h"

// The guarded application is a QApplication, so every widget test can run under it.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    quillfen::platform::GuardedApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
