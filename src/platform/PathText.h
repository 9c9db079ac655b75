#pragma once

#include <QString>
#include <string_view>

namespace quillfen::platform {

// Path bytes (the file system's encoding) as text for display: UTF-8, with a replacement character for
// every byte that is not. The bytes themselves stay what the program opens.
inline QString displayPath(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace quillfen::platform
