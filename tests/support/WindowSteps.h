#pragma once

#include <QPushButton>
#include <QtGlobal>
#include <functional>
#include <string>
#include <variant>

#include "app/TForm_player.h"
#include "engine/Engine.h"

namespace quillfen::testing {

// What the user does in a step of a scenario table: the buttons (in the order of Button1 to Button4), the
// list, the device's clock moving on and the window's 30 ms tick.
enum class UserOp { Play, Pause, Stop, Next, Click, DoubleClick, Advance, Tick };

// A step's argument: a number (frames for Advance; 0 when left out), or an entry by file name, "#0" or
// "#last".
using StepArg = std::variant<qint64, const char*>;

// A step of a scenario table: the user's own, or one of `Own`, which the test adds and runs itself.
template <typename Own>
struct Step {
    Step(UserOp user, StepArg a = {}) : op(user), arg(a) {}
    Step(Own own, StepArg a = {}) : op(own), arg(a) {}

    std::variant<UserOp, Own> op;
    StepArg arg;
};

// Does the user's step on the window on the virtual device; `indexOf` finds an entry by file name.
inline void runUserStep(TForm_player& form, engine::VirtualDevice& device, UserOp op, const StepArg& arg,
                        const std::function<int(const std::string&)>& indexOf) {
    const auto entry = [&] {
        const std::string name = std::get<const char*>(arg);
        if (name == "#0") return 0;
        if (name == "#last") return form.entryCount() - 1;
        return indexOf(name);
    };
    switch (op) {
        case UserOp::Play:
        case UserOp::Pause:
        case UserOp::Stop:
        case UserOp::Next: {
            QPushButton* const buttons[] = {form.Button1, form.Button2, form.Button3, form.Button4};
            buttons[static_cast<int>(op) - static_cast<int>(UserOp::Play)]->click();
            break;
        }
        case UserOp::Click:
            form.setItemIndex(entry());
            form.ListBox1Click();
            break;
        case UserOp::DoubleClick:
            // Its first click selects.
            form.setItemIndex(entry());
            form.ListBox1Click();
            form.ListBox1DblClick();
            break;
        case UserOp::Advance:
            device.advance(static_cast<std::uint64_t>(std::get<qint64>(arg)));
            break;
        case UserOp::Tick:
            form.Timer1Timer();
            break;
    }
}

}  // namespace quillfen::testing
