#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/DirectorySearch.h"

namespace quillfen::tracklist {

// Whether name matches mask, where '*' stands for any run of bytes and '?' for one byte; other bytes
// compare with ASCII case folding only, so the result does not depend on the locale and names need not
// be valid UTF-8.
bool matchesMask(std::string_view name, std::string_view mask);

// What a walk keeps of one folder's entries, in the file system's order: each entry as its kind byte, its
// name and a NUL. A track's kind is the index of the first mask its name matches.
namespace listing {

constexpr unsigned char kFolder = 0xFE;        // a subfolder whose name does not start with '.'
constexpr unsigned char kLinkedFolder = 0xFF;  // the same reached through a symbolic link
constexpr unsigned char kOther = 0xFD;         // passed to the reader's callback only, never kept

inline bool isFolder(unsigned char kind) { return kind == kFolder || kind == kLinkedFolder; }

inline void append(std::string& entries, unsigned char kind, std::string_view name) {
    entries.push_back(static_cast<char>(kind));
    entries.append(name).push_back('\0');
}

// Calls f(kind, name) for every entry kept in `entries`, in order, while it returns true; false when f
// stopped it.
template <typename F>
bool forEach(std::string_view entries, F&& f) {
    for (std::size_t at = 0; at < entries.size();) {
        const auto kind = static_cast<unsigned char>(entries[at]);
        const std::size_t end = entries.find('\0', at + 1);
        if (!f(kind, entries.substr(at + 1, end - at - 1))) return false;
        at = end + 1;
    }
    return true;
}

// Reads `dir` to its end, calling f(kind, name) for every entry (kOther for those a walk does not keep)
// while it returns true; false when f stopped it. Each entry is examined once: its name against the
// masks, its type only where that decides something (one stat where the file system gives no type).
template <typename F>
bool read(platform::DirectorySearch& dir, std::span<const std::string_view> masks, F&& f) {
    while (dir.next()) {
        const std::string_view name = dir.name();
        std::size_t mask = 0;
        while (mask < masks.size() && !matchesMask(name, masks[mask])) ++mask;
        unsigned char kind = kOther;
        if (mask < masks.size() && !dir.isDirectory())
            kind = static_cast<unsigned char>(mask);
        else if (name.front() != '.' && dir.isDirectory())
            kind = dir.isLink() ? kLinkedFolder : kFolder;
        if (!f(kind, name)) return false;
    }
    return true;
}

}  // namespace listing
}  // namespace quillfen::tracklist
