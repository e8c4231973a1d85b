#pragma once
// One image of an ICO file at the size the screen asks for. The tray icons hold
// 16, 32 and 48 pixels; scaled screens want 20 (125 %), 24 (150 %) or 40 (250 %),
// and an image the shell shrinks by itself comes out blurred or jagged.
#include <string>
#include <string_view>

#include "errors.h"

namespace qpb {

// The image for px × px pixels in the form Windows builds an icon from
// (CreateIconFromResourceEx): the bitmap info header, 32-bit BGRA rows bottom-up,
// then the AND mask. An image of exactly that size is returned unchanged; otherwise
// the smallest larger image (else the largest) is scaled by area averaging.
Result<std::string> icoImageForSize(std::string_view ico, int px);

}  // namespace qpb
