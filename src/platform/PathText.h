#pragma once

#include <QString>
#include <string_view>

namespace quillfen::platform {

// Path bytes (the file system's encoding) as text for display: UTF-8, with a replacement character for
// every byte that is not, and each control character (a newline, a tab) as its visible symbol ("␊"), so
// that it neither breaks a line, a caption nor a list row. The bytes themselves stay what the program
// opens.
inline QString displayPath(std::string_view bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            c = QChar(static_cast<char16_t>(0x2400 + u));
        else if (u == 0x7f)
            c = QChar(static_cast<char16_t>(0x2421));
    }
    return text;
}

}  // namespace quillfen::platform
