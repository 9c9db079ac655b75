#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillfen::tracklist {

class TrackListModel;

// What a rescan needs of the window.
class RefreshHost {
public:
    virtual ~RefreshHost() = default;
    // The path bytes of the folder list's selected entry, read afresh at each step.
    virtual std::string selectedFolder() = 0;
    virtual void setStatus(const QString& text) = 0;
    // Processes pending window events; any handler, a nested refresh among them, may run inside.
    virtual void processEvents() = 0;
};

// The rescan: status line shows the folder, the list is cleared, every "*.mp3" then every "*.Wav" file
// under the folder is listed, then the status line shows "Found: N tracks.  ". Re-entrant: the newest
// run wins, and an older one stops as soon as a newer one starts.
class TrackListRefresh {
public:
    TrackListRefresh(TrackListModel& list, RefreshHost& host);

    void run();
    // Stops a running scan for good (the window is closing).
    void cancel();
    bool running() const;

private:
    TrackListModel& list_;
    RefreshHost& host_;
    std::uint64_t generation_ = 0;
    int depth_ = 0;
    bool cancelled_ = false;
};

}  // namespace quillfen::tracklist
