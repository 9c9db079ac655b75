/*
 * Checks that publishing over MPRIS without a session bus returns null, leaves selecting and
 * playing a track working, and logs no Qt message.
 */
#include <QStringList>

#include "WavFile.h"
#include "WindowFixture.h"
#include "app/Mpris.h"

namespace quillfen::testing {
namespace {

// A Qt message handler is a plain function pointer and captures nothing, so it shares this list
// with the test.
QStringList& logged() {
    static QStringList lines;
    return lines;
}

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) { logged() << text; }

// Run with no session bus at all, as on a machine without a desktop session.
class NoSessionBus : public WindowFixture {};

TEST_F(NoSessionBus, WithoutASessionBusThePlayerRunsAsBeforeAndSaysNothing) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(writeWav(path("a.wav"), 8000, 1, countingSamples(800)));
    start();
    // Only messages from here to the restore below count; those from start() do not.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    EXPECT_EQ(publishMpris(*form, form.get()), nullptr);
    form->setItemIndex(indexOf("a.wav"));
    form->ListBox1Click();
    form->Button1Click();
    qInstallMessageHandler(previous);
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(logged(), QStringList());
}

}  // namespace
}  // namespace quillfen::testing
