#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "ico_reader.h"
#include "icons.h"

using namespace qpb;
using namespace qpb::testing;

namespace {

// Reads one image of an ICO file by its size; pixels are addressed from the top-left.
class IcoImage {
 public:
  IcoImage(std::string_view ico, int px) : image_(imageInIco(ico, px)), px_(px) {}
  bool found() const { return !image_.empty(); }
  Pixel at(int x, int y) const { return pixelAt(image_, px_, x, y); }

 private:
  std::string_view image_;
  int px_;
};

struct Rgb {
  int r, g, b;
};

void expectColour(const Pixel& p, Rgb want, const char* what) {
  EXPECT_EQ(p.a, 255) << what;
  EXPECT_FALSE(p.maskSet) << what;
  EXPECT_EQ(p.r, want.r) << what;
  EXPECT_EQ(p.g, want.g) << what;
  EXPECT_EQ(p.b, want.b) << what;
}

}  // namespace

TEST(Icons, DirectoryOfThreeImages) {
  for (std::string_view ico : {iconFolderOK(), iconFolderMissing()}) {
    ASSERT_EQ(ico.size(), 15086u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u) << "an icon, not a cursor";
    ASSERT_EQ(le(ico, 4, 2), 3u);
    size_t next = 6 + 3 * 16;
    int sizes[] = {16, 32, 48};
    for (int i = 0; i < 3; i++) {
      size_t e = 6 + 16 * i;
      int px = sizes[i];
      EXPECT_EQ(le(ico, e, 1), static_cast<uint32_t>(px));
      EXPECT_EQ(le(ico, e + 1, 1), static_cast<uint32_t>(px));
      EXPECT_EQ(le(ico, e + 4, 2), 1u) << "planes";
      EXPECT_EQ(le(ico, e + 6, 2), 32u) << "bits per pixel";
      uint32_t bytes = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
      EXPECT_EQ(offset, next) << "images follow one another";
      // Header, colour with alpha, and the AND mask with rows padded to 4 bytes.
      EXPECT_EQ(bytes, 40u + px * px * 4 + (px + 31) / 32 * 4 * px);
      EXPECT_EQ(le(ico, offset, 4), 40u);
      EXPECT_EQ(static_cast<int>(le(ico, offset + 4, 4)), px);
      EXPECT_EQ(static_cast<int>(le(ico, offset + 8, 4)), 2 * px);
      EXPECT_EQ(le(ico, offset + 14, 2), 32u);
      next = offset + bytes;
    }
    EXPECT_EQ(next, ico.size());
  }
}

TEST(Icons, DiscReceiptAndLines) {
  struct Case {
    const char* name;
    std::string_view ico;
    Rgb disc, line;
  } cases[] = {
      {"folder OK", iconFolderOK(), {31, 138, 76}, {0, 98, 16}},
      {"folder missing", iconFolderMissing(), {224, 123, 26}, {184, 83, 0}},
  };
  const Rgb white{255, 255, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IcoImage i48(c.ico, 48), i32(c.ico, 32), i16(c.ico, 16);
    ASSERT_TRUE(i48.found() && i32.found() && i16.found());

    // 48: receipt 16 x 22 from (16, 13); lines at 16, 22, 28 and 34 (its bottom edge).
    Pixel corner = i48.at(0, 0);
    EXPECT_EQ(corner.a, 0);
    EXPECT_TRUE(corner.maskSet);
    expectColour(i48.at(8, 24), c.disc, "disc left of the receipt");
    expectColour(i48.at(24, 40), c.disc, "disc below the receipt");
    expectColour(i48.at(16, 13), white, "receipt top-left corner");
    expectColour(i48.at(31, 34), white, "receipt bottom-right corner, beside the last line");
    expectColour(i48.at(15, 24), c.disc, "just left of the receipt");
    expectColour(i48.at(32, 24), c.disc, "just right of the receipt");
    expectColour(i48.at(24, 35), c.disc, "just below the receipt");
    for (int y : {16, 22, 28, 34}) {
      expectColour(i48.at(17, y), c.line, "line start");
      expectColour(i48.at(30, y), c.line, "line end");
      expectColour(i48.at(16, y), white, "one pixel short of the left side");
    }
    expectColour(i48.at(24, 19), white, "between lines");
    // The rim: partly transparent, neither invisible nor solid.
    Pixel rim = i48.at(24, 0);
    EXPECT_GT(rim.a, 0);
    EXPECT_LT(rim.a, 255);
    EXPECT_FALSE(rim.maskSet);

    // 32: receipt 11 x 15 from (10, 8); lines at 10, 14, 18, 22.
    expectColour(i32.at(10, 8), white, "32: receipt corner");
    expectColour(i32.at(9, 8), c.disc, "32: left of the receipt");
    for (int y : {10, 14, 18, 22}) expectColour(i32.at(15, y), c.line, "32: line");
    expectColour(i32.at(15, 12), white, "32: between lines");
    EXPECT_EQ(i32.at(0, 0).a, 0);

    // 16: receipt 5 x 7 from (5, 4), no lines.
    for (int y = 4; y <= 10; y++)
      for (int x = 5; x <= 9; x++) expectColour(i16.at(x, y), white, "16: receipt");
    expectColour(i16.at(4, 7), c.disc, "16: left of the receipt");
    EXPECT_EQ(i16.at(15, 15).a, 0);
  }
}
