#pragma once

#include <QStringList>
#include <utility>

#include "platform/Dialogs.h"

namespace quillfen::testing {

// Records what the program would have shown instead of opening boxes.
class RecordingDialogs : public platform::Dialogs {
  public:
    void setOwner(QWidget* window) override { owner = window; }
    void message(const QString& text) override { messages << text; }
    void errorBox(const QString& text) override { errors << text; }
    void fatal(const QString& text) override { fatals << text; }
    QStringList takeMessages() { return std::exchange(messages, {}); }

    QStringList messages, errors, fatals;
    QWidget* owner = nullptr;
};

}  // namespace quillfen::testing
