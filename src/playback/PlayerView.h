#pragma once

#include <QString>
#include <string>

namespace quillfen {

// What the playback controller needs of the window. Paths are byte strings in the file system's encoding.
class PlayerView {
  public:
    virtual ~PlayerView() = default;

    // The track list's selected index, -1 when none; setting it is the program's own change.
    virtual int itemIndex() const = 0;
    virtual void setItemIndex(int index) = 0;
    virtual int entryCount() const = 0;
    virtual std::string entryPath(int index) const = 0;

    // The status line shows a path.
    virtual void showStatusPath(const std::string& path) = 0;
    // The status line says that the file at `path` is being waited for; when the wait ends, it shows the
    // path again unless something else was written there meanwhile.
    virtual void showStatusWaiting(const std::string& path) = 0;
    virtual void endStatusWaiting(const std::string& path) = 0;
    virtual void setCaption(const std::string& fileName) = 0;

    virtual void setBarRange(int minimum, int maximum) = 0;
    // The playback position as the bar shows it; left alone while the user holds the thumb.
    virtual void setBarPosition(int value) = 0;
    virtual void setTimeTexts(const QString& elapsed, const QString& total) = 0;

    // A playback failure in the modal message dialog.
    virtual void showMessage(const QString& text) = 0;
};

}  // namespace quillfen
