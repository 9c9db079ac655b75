#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/DirectorySearch.h"

namespace quillfen::platform {

std::string fileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    // Tested through a descriptor, so that a listed path beyond the system's length limit still counts.
    const UniqueFd fd = openAnyLength(path, O_PATH | O_CLOEXEC);
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quillfen::platform
