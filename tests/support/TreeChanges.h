/*
 * Edits a folder tree at random and walks it afresh, so that a test can hold a list kept up to
 * date against what a new scan finds. Each step of Changes reads the tree from disk again, picks
 * among the folders and files there now and tries one change with plain system calls. The random
 * generator and the serial number run on from step to step, so every new name carries a number
 * that no earlier one of the same object had.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TempTree.h"
#include "tracklist/TrackScan.h"

namespace quillfen::testing {

// What a refresh lists now: the scan itself, MP3s as found, WAVs after them.
inline std::vector<std::string> freshList(const std::string& root) {
    // The mask argument is an index into `masks` below, so "*.mp3" has to stay first there: index
    // 0 goes to mp3, any other to wav.
    struct Sink : tracklist::TrackScanSink {
        std::vector<std::string> mp3, wav;
        void found(std::string_view folder, std::string_view name, std::size_t mask) override {
            (mask == 0 ? mp3 : wav).push_back(std::string(folder) + std::string(name));
        }
        bool yield() override { return true; }
    } sink;
    tracklist::TrackScan scan(sink);
    const std::string_view masks[] = {"*.mp3", "*.Wav"};
    scan.scanFolder(root, masks);
    // Each kind keeps the order of the walk: b.wav, a.mp3, c.wav come out as a.mp3, b.wav, c.wav.
    sink.mp3.insert(sink.mp3.end(), sink.wav.begin(), sink.wav.end());
    return sink.mp3;
}

// A failed ASSERT leaves only this function, which must return void for it; the caller goes on. A
// short write counts as a failure.
inline void writeFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Random changes of a tree, from a seed: every kind the list must follow.
class Changes {
  public:
    Changes(const TempTree& tree, const TempTree& outside, unsigned seed)
        : tree_(tree), outside_(outside), random_(seed) {}

    // The root is in `dirs` even when the tree is empty, so the first pick has something to
    // choose; `files` can be empty and is tested before each use.
    void one() {
        const auto dirs = folders();
        const auto files = plainFiles();
        const std::string dir = pick(dirs);
        switch (below(11)) {
            case 0:
            case 1:
                writeFile(dir + "/" + newName(), "x");
                break;
            case 2:
                if (!files.empty()) rename(pick(files), dir + "/" + newName());
                break;
            case 3:
                if (!files.empty()) {
                    const std::string from = pick(files);
                    // The new name may have another ending, so a file can enter or leave the list,
                    // or change from MP3 to WAV, without leaving its folder.
                    rename(from, from.substr(0, from.rfind('/') + 1) + newName());
                }
                break;
            case 4:
                if (!files.empty()) ::unlink(pick(files).c_str());
                break;
            case 5:
                ::mkdir((dir + "/" + (below(5) == 0 ? "." : "") + "d" + std::to_string(serial_++)).c_str(),
                        0755);
                break;
            case 6:
                // Index 0 is the root, which must stay; with no other folder there is nothing to
                // pick.
                if (dirs.size() > 1) std::filesystem::remove_all(pick(dirs, 1));
                break;
            case 7: {  // a folder with files moved in from outside
                // Filled before it is moved, so the files inside are never created within the
                // tree: only the folder's arrival can tell of them.
                const std::string staged = outside_.root() + "/in" + std::to_string(serial_++);
                ::mkdir(staged.c_str(), 0755);
                writeFile(staged + "/" + newName(), "y");
                writeFile(staged + "/" + newName(), "y");
                rename(staged, dir + "/" + staged.substr(staged.rfind('/') + 1));
                break;
            }
            case 8:
                if (dirs.size() > 1)
                    rename(pick(dirs, 1), outside_.root() + "/out" + std::to_string(serial_++));
                break;
            case 9:
                // The linked folder may be one that holds `dir`, which makes a loop for a walk
                // that follows links.
                if (dirs.size() > 1 && below(2) == 0)
                    ::symlink(pick(dirs, 1).c_str(), (dir + "/l" + std::to_string(serial_++)).c_str());
                else if (!files.empty())
                    ::link(pick(files).c_str(), (dir + "/" + newName()).c_str());
                break;
            case 10:
                if (dirs.size() > 1) rename(pick(dirs, 1), dir + "/r" + std::to_string(serial_++));
                break;
        }
    }

  private:
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    template <typename T>
    const T& pick(const std::vector<T>& from, std::size_t first = 0) {
        // Needs from.size() > first, since below(0) would wrap to the full unsigned range. With 4
        // folders and first = 1 the index is 1 + (0 to 2).
        return from[first + below(static_cast<unsigned>(from.size() - first))];
    }
    std::string newName() {
        static const char* const kEnds[] = {".mp3", ".wav", ".MP3", ".Wav", ".txt"};
        std::string name = below(6) == 0 ? "\xff\xfe" : "f";  // invalid UTF-8 too
        return name + std::to_string(serial_++) + kEnds[below(5)];
    }
    static void rename(const std::string& from, const std::string& to) {
        // A folder moved into itself fails; that is a change not made.
        ::rename(from.c_str(), to.c_str());
    }
    // The tree's real folders (links not followed), the root first.
    std::vector<std::string> folders() const {
        // Added by hand, as the iterator does not report the folder it starts from.
        std::vector<std::string> found{tree_.root()};
        for (auto it = std::filesystem::recursive_directory_iterator(tree_.root());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->is_directory() && !it->is_symlink()) found.push_back(it->path().native());
        return found;
    }
    std::vector<std::string> plainFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_.root()))
            if (entry.is_regular_file() && !entry.is_symlink()) found.push_back(entry.path().native());
        return found;
    }

    // Both trees must outlive this object and lie on one file system, as a rename cannot cross to
    // another.
    const TempTree& tree_;
    const TempTree& outside_;
    std::mt19937 random_;
    unsigned serial_ = 0;
};

}  // namespace quillfen::testing
