#pragma once

#include <QFont>

namespace quillfen {

// Font height in pixels for a size in points: -(size x dpi / 72), halves away from zero. Size 0 gives 0
// (the default height); a negative size gives a positive height, a cell height.
int fontHeightFor(int sizePoints, int dpi);

// `base` with the given height: negative is the character height, 0 the default font's, positive the
// height of the whole cell.
QFont fontWithHeight(QFont base, int height, const QFont& defaultFont);

// The text sizes of the three lists, in points, unbounded.
struct FontSizes {
    int listBox = 8;
    int directoryList = 10;
    int driveCombo = 8;
    // The drive picker shares the window's font until the first text-size press.
    bool driveDetached = false;
};

}  // namespace quillfen
