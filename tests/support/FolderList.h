#pragma once

#include <string>

#include "EventLoop.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::testing {

// Runs the event loop until the folder list has its answers: the folder entered, its subfolders read.
inline bool settle(const platform::DirectoryListBox& list) {
    return runLoopUntil([&] { return !list.busy(); });
}

// Enters `path` as the program does at start-up and waits for the list to be built; whether it got in.
inline bool enterFolder(platform::DirectoryListBox& list, const std::string& path) {
    list.setCurrentFolder(path);
    return settle(list) && list.currentFolder() == path;
}

}  // namespace quillfen::testing
