#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ico_reader.h"
#include "icon_image.h"
#include "icons.h"

using namespace qpb;
using namespace qpb::testing;

// The small-icon sizes of 100 % to 300 % screens, and the large ones of the first.
TEST(IconImage, EverySizeAWholeImage) {
  for (int px : {16, 20, 24, 32, 40, 48, 64}) {
    SCOPED_TRACE(px);
    Result<std::string> r = icoImageForSize(iconFolderOK(), px);
    ASSERT_TRUE(r) << *r.err;
    const std::string& img = r.value;
    ASSERT_EQ(img.size(), 40u + px * px * 4 + (px + 31) / 32 * 4 * px);
    EXPECT_EQ(le(img, 0, 4), 40u);
    EXPECT_EQ(static_cast<int>(le(img, 4, 4)), px);
    EXPECT_EQ(static_cast<int>(le(img, 8, 4)), 2 * px) << "colour rows and mask rows";
    EXPECT_EQ(le(img, 14, 2), 32u);
    EXPECT_EQ(le(img, 16, 4), 0u) << "uncompressed";
    std::string_view own = imageInIco(iconFolderOK(), px);
    if (!own.empty()) {
      EXPECT_EQ(img, own) << "a size the file holds is taken unchanged";
    }
  }
}

TEST(IconImage, ScaledImagesKeepDiscReceiptAndClearCorners) {
  struct Case {
    const char* name;
    std::string_view ico;
    int r, g, b;
  } cases[] = {{"folder OK", iconFolderOK(), 31, 138, 76}, {"folder missing", iconFolderMissing(), 224, 123, 26}};
  for (const auto& c : cases) {
    for (int px : {20, 24, 40}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(px));
      Result<std::string> r = icoImageForSize(c.ico, px);
      ASSERT_TRUE(r) << *r.err;
      Pixel corner = pixelAt(r.value, px, 0, 0);
      EXPECT_EQ(corner.a, 0);
      EXPECT_TRUE(corner.maskSet) << "fully transparent pixels are marked in the mask";
      Pixel centre = pixelAt(r.value, px, px / 2, px / 2);
      EXPECT_GT(centre.r + centre.g + centre.b, 3 * 200) << "the white receipt stays in the middle";
      EXPECT_EQ(centre.a, 255);
      Pixel disc = pixelAt(r.value, px, px / 8 + 1, px / 2);
      EXPECT_EQ(disc.a, 255);
      EXPECT_EQ(disc.r, c.r);
      EXPECT_EQ(disc.g, c.g);
      EXPECT_EQ(disc.b, c.b);
      // Along the top row the soft rim keeps the disc's own colour, never a darker fringe.
      for (int x = 0; x < px; x++) {
        Pixel p = pixelAt(r.value, px, x, 0);
        if (p.a == 0) continue;
        EXPECT_FALSE(p.maskSet);
        EXPECT_LE(std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b), 3) << "x=" << x;
      }
    }
  }
}

TEST(IconImage, DamagedFilesAreErrorsNotCrashes) {
  std::string ico(iconFolderOK());
  auto withByte = [&](size_t at, char v) {
    std::string s = ico;
    s[at] = v;
    return s;
  };
  struct Case {
    const char* name;
    std::string data;
    int px;
  } cases[] = {
      {"empty", "", 16},
      {"a cursor, not an icon", withByte(2, 2), 16},
      {"no images", withByte(4, 0), 16},
      {"image offset past the end", withByte(6 + 16 + 15, 0x7f), 32},
      {"24-bit image to scale", withByte(le(ico, 6 + 16 + 12, 4) + 14, 24), 24},
      {"size 0", ico, 0},
      {"size above 256", ico, 257},
  };
  for (const auto& c : cases) EXPECT_FALSE(icoImageForSize(c.data, c.px)) << c.name;
  // Every cut of the file either still holds the image asked for or is refused.
  for (size_t len = 0; len < ico.size(); len += len < 200 ? 1 : 61) {
    for (int px : {16, 24}) {
      Result<std::string> r = icoImageForSize(std::string_view(ico).substr(0, len), px);
      if (r) {
        EXPECT_EQ(r.value.size(), 40u + px * px * 4 + (px + 31) / 32 * 4 * px) << "cut at " << len;
      }
    }
  }
}
