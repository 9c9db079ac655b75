#include "app/FontSize.h"

#include <QFontMetrics>
#include <cmath>
#include <cstdlib>

namespace quillfen {

int fontHeightFor(int sizePoints, int dpi) {
    const long long n = static_cast<long long>(sizePoints) * dpi;
    const long long magnitude = (std::llabs(n) * 2 + 72) / 144;  // |n| / 72, halves up
    return static_cast<int>(n >= 0 ? -magnitude : magnitude);
}

QFont fontWithHeight(QFont base, int height, const QFont& defaultFont) {
    if (height < 0) {
        base.setPixelSize(-height);
    } else if (height == 0) {
        if (defaultFont.pixelSize() > 0)
            base.setPixelSize(defaultFont.pixelSize());
        else
            base.setPointSizeF(defaultFont.pointSizeF());
    } else {
        // A cell height: scale the character size by how tall a cell is for this family.
        QFont probe = base;
        probe.setPixelSize(100);
        const int cell = QFontMetrics(probe).height();
        base.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 100.0 / std::max(cell, 1)))));
    }
    return base;
}

}  // namespace quillfen
