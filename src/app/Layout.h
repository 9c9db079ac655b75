#pragma once

namespace quillfen {

// The left column's width for an outer window width: W x 7 / 20, exact halves to the even neighbour.
int leftColumnWidth(int outerWidth);

}  // namespace quillfen
