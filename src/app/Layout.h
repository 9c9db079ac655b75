#pragma once

#include <QRect>

namespace quillfen {

// The left column's width for an outer window width: W x 7 / 20, exact halves to the even neighbour.
int leftColumnWidth(int outerWidth);

// The window's frame moved in only as far as needed to lie wholly inside the screen's free area; a frame
// larger than that area keeps its top-left corner on the screen, where its caption can be reached.
QRect placeOnScreen(QRect frame, const QRect& available);

// Text sizes of the lists, in points: "-" stops at the smallest that is still readable.
inline constexpr int kSmallestTextPoints = 6;

}  // namespace quillfen
