#pragma once
// Reads icons back the way Windows does, for tests of the icon data and of
// the images made from it: ICO directory entries and 32-bit images (the bitmap
// info header, BGRA rows bottom-up, then the AND mask).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qpb::testing {

// The little-endian number of `bytes` bytes at `at` (out_of_range past the end).
inline uint32_t le(std::string_view d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(d.at(at + i));
  return v;
}

// The image of px × px pixels in an ICO file; empty when it holds none.
inline std::string_view imageInIco(std::string_view ico, int px) {
  for (size_t i = 0; i < le(ico, 4, 2); i++)
    if (static_cast<int>(le(ico, 6 + 16 * i, 1)) == px)
      return ico.substr(le(ico, 6 + 16 * i + 12, 4), le(ico, 6 + 16 * i + 8, 4));
  return {};
}

struct Pixel {
  int r, g, b, a;
  bool maskSet;  // the AND mask marks the pixel transparent
};

// A pixel of one 32-bit image of px × px, addressed from the top-left.
inline Pixel pixelAt(std::string_view image, int px, int x, int y) {
  size_t row = static_cast<size_t>(px - 1 - y);  // rows are stored bottom-up
  size_t p = 40 + (row * px + x) * 4;
  size_t maskRow = (px + 31) / 32 * 4;
  size_t m = 40 + static_cast<size_t>(px) * px * 4 + row * maskRow + x / 8;
  return {static_cast<int>(le(image, p + 2, 1)), static_cast<int>(le(image, p + 1, 1)),
          static_cast<int>(le(image, p, 1)), static_cast<int>(le(image, p + 3, 1)),
          (le(image, m, 1) & (0x80u >> (x % 8))) != 0};
}

}  // namespace qpb::testing
