#pragma once

#include <QApplication>

namespace quillfen::platform {

class Dialogs;

// Catches an exception that escapes an event handler, shows it in the error box and goes on.
class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv);
    void setDialogs(Dialogs* dialogs);
    Dialogs* dialogs() const { return dialogs_; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    Dialogs* dialogs_ = nullptr;
};

}  // namespace quillfen::platform
