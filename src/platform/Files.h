#pragma once

#include <string>

namespace quillfen::platform {

// The file-name part of a path: the bytes after its last '/'.
std::string fileNamePart(const std::string& path);

// A regular file, or a link to one; a path beyond the system's length limit counts too.
bool fileExists(const std::string& path);

}  // namespace quillfen::platform
