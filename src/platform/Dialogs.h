#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace quillfen::platform {

// The three kinds of box the program shows. GUI tests replace them with a recorder.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The main window: messages and error boxes are modal to it. It may go before the dialogs do.
    virtual void setOwner(QWidget* window) = 0;

    // Playback failures: modal to the main window, caption the application title, no icon, one "OK"
    // button (Enter and Escape close it), centred on the main window (on the screen without one), text
    // wrapped at half the screen's width. Timers go on ticking while it is open.
    virtual void message(const QString& text) = 0;

    // An error raised inside a handler: modal to the main window, caption the application title, an error
    // icon, one OK button, the text through withPeriod().
    virtual void errorBox(const QString& text) = 0;

    // Fatal start-up errors: no owner window, the default caption, an error icon, one OK button.
    virtual void fatal(const QString& text) = 0;
};

std::unique_ptr<Dialogs> createQtDialogs();

// The executable's file name up to its first dot, lower-cased after its first character.
QString applicationTitle(const QString& executablePath);

// The text with a period appended when its last character sorts after the period.
QString withPeriod(const QString& text);

}  // namespace quillfen::platform
