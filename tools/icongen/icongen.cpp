// Draws the two tray icons and writes them as ICO data into a C++ source file
// (bridge/icons.cpp), and the green one as an ICO file of its own, the program's
// icon in its resources. With --check it compares the existing files instead, so
// a test notices when the drawing and the committed files part ways.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

struct Size {
  int px;              // width and height of the image
  int receiptW, receiptH;
  int lineStep;        // 0: no lines
};

constexpr Size kSizes[] = {{16, 5, 7, 0}, {32, 11, 15, 4}, {48, 16, 22, 6}};
constexpr int kLines = 4;

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

int maskStride(int px) { return (px + 31) / 32 * 4; }
uint32_t imageBytes(int px) { return 40 + px * px * 4 + maskStride(px) * px; }

// One image: the info header, the BGRA pixels bottom-up, then the AND mask
// (set where the pixel is fully transparent).
std::string drawImage(const Size& s, Rgb disc, Rgb line) {
  const int n = s.px;
  std::vector<uint8_t> bgra(static_cast<size_t>(n * n * 4));  // top-down while drawing
  const double c = n / 2.0, radius = n / 2.0;
  const double soft = std::max(1.0, n / 24.0);  // width of the partly transparent rim
  const int x0 = (n - s.receiptW) / 2, y0 = (n - s.receiptH) / 2;
  const int x1 = x0 + s.receiptW - 1, y1 = y0 + s.receiptH - 1;
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      double a = std::clamp((radius - d) / soft, 0.0, 1.0);
      Rgb col = disc;
      if (x >= x0 && x <= x1 && y >= y0 && y <= y1) {
        col = {255, 255, 255};
        bool onLine = false;
        for (int k = 0; s.lineStep && k < kLines; k++) onLine |= y == y1 - k * s.lineStep;
        if (onLine && x > x0 && x < x1) col = line;
      }
      uint8_t* p = &bgra[static_cast<size_t>((y * n + x) * 4)];
      p[0] = col.b;
      p[1] = col.g;
      p[2] = col.r;
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  std::string out;
  put32(out, 40);
  put32(out, n);
  put32(out, 2 * n);  // colour rows and mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, imageBytes(n) - 40);
  for (int i = 0; i < 4; i++) put32(out, 0);
  for (int y = n - 1; y >= 0; y--) out.append(reinterpret_cast<const char*>(&bgra[static_cast<size_t>(y * n * 4)]), n * 4);
  for (int y = n - 1; y >= 0; y--) {
    std::string row(static_cast<size_t>(maskStride(n)), '\0');
    for (int x = 0; x < n; x++)
      if (bgra[static_cast<size_t>((y * n + x) * 4 + 3)] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

std::string drawIcon(Rgb disc, Rgb line) {
  std::string head, images;
  put16(head, 0);
  put16(head, 1);  // icon
  put16(head, std::size(kSizes));
  uint32_t offset = 6 + 16 * std::size(kSizes);
  for (const Size& s : kSizes) {
    std::string img = drawImage(s, disc, line);
    head += static_cast<char>(s.px);
    head += static_cast<char>(s.px);
    head += '\0';  // no palette
    head += '\0';
    put16(head, 1);
    put16(head, 32);
    put32(head, static_cast<uint32_t>(img.size()));
    put32(head, offset);
    offset += static_cast<uint32_t>(img.size());
    images += img;
  }
  return head + images;
}

void writeArray(std::ostringstream& out, const char* name, const std::string& data) {
  out << "const unsigned char " << name << "[" << data.size() << "] = {\n";
  for (size_t i = 0; i < data.size(); i++) {
    if (i % 16 == 0) out << "    ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x,", static_cast<unsigned char>(data[i]));
    out << buf << ((i % 16 == 15 || i + 1 == data.size()) ? "\n" : " ");
  }
  out << "};\n";
}

const Rgb kOKDisc{31, 138, 76}, kOKLine{0, 98, 16};
const Rgb kMissingDisc{224, 123, 26}, kMissingLine{184, 83, 0};

std::string source() {
  std::ostringstream out;
  out << "// Written by tools/icongen (the tray icons as ICO files); regenerate rather than edit.\n"
         "#include \"icons.h\"\n\n"
         "namespace qpb {\n\nnamespace {\n\n";
  writeArray(out, "kFolderOK", drawIcon(kOKDisc, kOKLine));
  out << "\n";
  writeArray(out, "kFolderMissing", drawIcon(kMissingDisc, kMissingLine));
  out << "\n}  // namespace\n\n"
         "std::string_view iconFolderOK() { return {reinterpret_cast<const char*>(kFolderOK), sizeof kFolderOK}; }\n"
         "std::string_view iconFolderMissing() {\n"
         "  return {reinterpret_cast<const char*>(kFolderMissing), sizeof kFolderMissing};\n"
         "}\n\n"
         "}  // namespace qpb\n";
  return out.str();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 4 && std::string(argv[1]) == "--check";
  if (argc != 3 && !check) {
    std::cerr << "usage: icongen ICONS.cpp PROGRAM.ico | icongen --check ICONS.cpp PROGRAM.ico\n";
    return 2;
  }
  struct Output {
    std::string path, want;
  } outputs[] = {{argv[argc - 2], source()}, {argv[argc - 1], drawIcon(kOKDisc, kOKLine)}};
  int status = 0;
  for (const Output& o : outputs) {
    if (check) {
      if (readFile(o.path) != o.want) {
        std::cerr << o.path << " differs from what icongen draws; run icongen " << argv[argc - 2] << " "
                  << argv[argc - 1] << "\n";
        status = 1;
      }
      continue;
    }
    std::ofstream out(o.path, std::ios::binary);
    out << o.want;
    if (!out.flush()) status = 1;
  }
  return status;
}
