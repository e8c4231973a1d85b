#include "icon_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qpb {

namespace {

constexpr size_t kInfoHeader = 40;

uint32_t le(std::string_view d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(d[at + i]);
  return v;
}

void put(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

size_t maskStride(int px) { return static_cast<size_t>(px + 31) / 32 * 4; }

// Straight-alpha BGRA pixels, top-down.
struct Pixels {
  int px = 0;
  std::vector<uint8_t> bgra;
};

Result<Pixels> decode(std::string_view image, int px) {
  if (image.size() < kInfoHeader || le(image, 0, 4) != kInfoHeader)
    return Result<Pixels>::fail("icon image is not a bitmap");
  if (static_cast<int32_t>(le(image, 4, 4)) != px || static_cast<int32_t>(le(image, 8, 4)) != 2 * px ||
      le(image, 14, 2) != 32 || le(image, 16, 4) != 0)
    return Result<Pixels>::fail("icon image is not an uncompressed 32-bit bitmap of its listed size");
  const size_t row = static_cast<size_t>(px) * 4;
  if (image.size() - kInfoHeader < row * px) return Result<Pixels>::fail("icon image is cut short");
  Pixels p{px, std::vector<uint8_t>(row * px)};
  for (int y = 0; y < px; y++) {
    const char* src = image.data() + kInfoHeader + static_cast<size_t>(px - 1 - y) * row;
    std::copy(src, src + row, p.bgra.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * row));
  }
  return Result<Pixels>::ok(std::move(p));
}

// How much of each source pixel along one axis falls into each target pixel.
struct Span {
  int first;
  std::vector<double> weights;
};

std::vector<Span> spans(int from, int to) {
  std::vector<Span> out(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; i++) {
    double lo = i * scale, hi = (i + 1) * scale;
    int first = static_cast<int>(std::floor(lo));
    int last = std::min(from - 1, static_cast<int>(std::ceil(hi)) - 1);
    out[i].first = first;
    for (int s = first; s <= last; s++) out[i].weights.push_back(std::min<double>(hi, s + 1) - std::max<double>(lo, s));
  }
  return out;
}

// Averages with colours weighted by their alpha, so transparent pixels lend the edge no colour.
Pixels scale(const Pixels& src, int px) {
  Pixels dst{px, std::vector<uint8_t>(static_cast<size_t>(px) * px * 4)};
  const std::vector<Span> axis = spans(src.px, px);
  for (int y = 0; y < px; y++) {
    for (int x = 0; x < px; x++) {
      double area = 0, alpha = 0, colour[3] = {0, 0, 0};
      for (size_t j = 0; j < axis[y].weights.size(); j++) {
        for (size_t i = 0; i < axis[x].weights.size(); i++) {
          double w = axis[y].weights[j] * axis[x].weights[i];
          const uint8_t* s =
              &src.bgra[(static_cast<size_t>(axis[y].first + j) * src.px + axis[x].first + i) * 4];
          area += w;
          alpha += w * s[3];
          for (int c = 0; c < 3; c++) colour[c] += w * s[3] * s[c];
        }
      }
      uint8_t* d = &dst.bgra[(static_cast<size_t>(y) * px + x) * 4];
      for (int c = 0; c < 3; c++) d[c] = alpha > 0 ? static_cast<uint8_t>(std::lround(colour[c] / alpha)) : 0;
      d[3] = static_cast<uint8_t>(std::lround(alpha / area));
    }
  }
  return dst;
}

std::string encode(const Pixels& p) {
  const int n = p.px;
  const size_t row = static_cast<size_t>(n) * 4;
  std::string out;
  put(out, kInfoHeader, 4);
  put(out, n, 4);
  put(out, 2 * n, 4);  // colour rows and mask rows
  put(out, 1, 2);
  put(out, 32, 2);
  put(out, 0, 4);
  put(out, static_cast<uint32_t>(row * n + maskStride(n) * n), 4);
  out.append(16, '\0');  // resolution and palette fields
  for (int y = n - 1; y >= 0; y--) out.append(reinterpret_cast<const char*>(&p.bgra[y * row]), row);
  for (int y = n - 1; y >= 0; y--) {
    std::string mask(maskStride(n), '\0');
    for (int x = 0; x < n; x++)
      if (p.bgra[y * row + x * 4 + 3] == 0) mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
    out += mask;
  }
  return out;
}

}  // namespace

Result<std::string> icoImageForSize(std::string_view ico, int px) {
  using R = Result<std::string>;
  if (px < 1 || px > 256) return R::fail("icon size out of range");
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return R::fail("not an ICO file");
  const size_t count = le(ico, 4, 2);
  if (count == 0 || ico.size() < 6 + 16 * count) return R::fail("ICO directory is empty or cut short");
  auto width = [&](size_t i) { return le(ico, 6 + 16 * i, 1) == 0 ? 256 : static_cast<int>(le(ico, 6 + 16 * i, 1)); };
  size_t best = 0;
  for (size_t i = 1; i < count; i++) {
    int w = width(i), b = width(best);
    bool fitsBetter = b < px ? w > b : (w >= px && w < b);
    if (fitsBetter) best = i;
  }
  const size_t size = le(ico, 6 + 16 * best + 8, 4), offset = le(ico, 6 + 16 * best + 12, 4);
  if (offset > ico.size() || size > ico.size() - offset) return R::fail("ICO image lies outside the file");
  std::string_view image = ico.substr(offset, size);
  if (width(best) == px) return R::ok(std::string(image));
  Result<Pixels> pixels = decode(image, width(best));
  if (!pixels) return R::fail(*pixels.err);
  return R::ok(encode(scale(pixels.value, px)));
}

}  // namespace qpb
