#include "receipt.h"

#include <random>

#include "gofmt.h"
#include "path.h"
#include "platform/fs.h"
#include "text.h"

namespace qpb {

namespace {

// Every line starts with its kind letter and this fixed text.
constexpr std::string_view kLineKinds = "PSLCT";
constexpr std::string_view kLinePrefixRest = ",1,______,_,__;";

bool hasLinePrefix(std::string_view line) {
  return line.size() > kLinePrefixRest.size() && kLineKinds.find(line[0]) != std::string_view::npos &&
         line.substr(1, kLinePrefixRest.size()) == kLinePrefixRest;
}

// Control characters are single bytes in UTF-8 (and never part of a longer
// sequence), so a byte test is the same as a test on decoded characters.
bool hasControl(std::string_view line) {
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string receiptName(const std::string& id) { return id + ".txt"; }

bool receiptFileExists(const std::string& dataDir, const std::string& id) {
  return fs::isFile(joinPath(dataDir, receiptName(id))) ||
         fs::isFile(joinPath(dataDir, kExecutedFolder, receiptName(id)));
}

// Up to 50 draws, uniform over the id range, from a generator seeded with the
// time in nanoseconds (and the system's entropy); the first id with no
// receipt file yet wins, else the last draw.
std::string chooseID(const std::string& dataDir) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  std::random_device entropy;
  std::seed_seq seed{static_cast<unsigned>(ns), static_cast<unsigned>(static_cast<unsigned long long>(ns) >> 32),
                     entropy()};
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> draw(1000000, 8999999);
  std::string candidate;
  for (int i = 0; i < 50; i++) {
    candidate = std::to_string(draw(gen));
    if (!receiptFileExists(dataDir, candidate)) break;
  }
  return candidate;
}

}  // namespace

bool isReceiptID(std::string_view id) {
  if (id.size() != 7 || id[0] < '1' || id[0] > '8') return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

Err validateLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return error("bon gol (fără linii)");
  if (lines.size() > kMaxReceiptLines) return error(formatf("prea multe linii (%d)", lines.size()));
  bool hasProduct = false;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view line = withoutLineEnd(lines[i]);
    size_t n = i + 1;
    if (!hasLinePrefix(line)) return error(formatf("linia %d nu are formatul Tallyport: %.40q", n, line));
    if (line.size() > kMaxReceiptLineBytes) return error(formatf("linia %d prea lungă", n));
    if (hasControl(line)) return error(formatf("linia %d conține caractere de control", n));
    if (line[0] == 'S') hasProduct = true;
  }
  if (!hasProduct) return error("bonul nu are nicio linie de produs (S)");
  if (withoutLineEnd(lines.back())[0] != 'T') return error("ultima linie trebuie să fie T (total)");
  return std::nullopt;
}

std::string totalOf(const std::vector<std::string>& lines) {
  if (lines.empty()) return "?";
  const std::string& last = lines.back();
  size_t first = last.find(';');
  if (first == std::string::npos) return "?";
  size_t second = last.find(';', first + 1);
  if (second == std::string::npos) return "?";
  size_t third = last.find(';', second + 1);
  return last.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
}

std::optional<std::string> recentReceipt(const std::string& dataDir, const std::string& id, WallTime now) {
  for (const std::string& path :
       {joinPath(dataDir, receiptName(id)), joinPath(dataDir, kExecutedFolder, receiptName(id))}) {
    fs::FileStat st = fs::stat(path);
    if (st.exists && !st.dir && now - st.mtime < kDuplicateWindow) return path;
  }
  return std::nullopt;
}

Result<WrittenReceipt> writeReceipt(const std::string& dataDir, const std::vector<std::string>& lines,
                                    std::string id) {
  if (id.empty()) id = chooseID(dataDir);
  std::string content;
  for (const auto& line : lines) {
    content += withoutLineEnd(line);
    content += "\r\n";
  }
  std::string tmp = joinPath(dataDir, id + ".tmp");
  std::string final = joinPath(dataDir, receiptName(id));
  // Flushed to disk before the rename: after a crash or power cut the driver
  // finds either no receipt file or the whole one. Always a new file, so that a
  // link or FIFO left at the temporary name is neither written through nor waited on.
  if (Err e = fs::writeNewFileDurable(tmp, content))
    return Result<WrittenReceipt>::fail(formatf("nu pot scrie în %s: %w", dataDir, *e));
  if (Err e = fs::renameReplace(tmp, final)) {
    fs::removeFile(tmp, true);
    return Result<WrittenReceipt>::fail(formatf("nu pot redenumi fișierul: %w", *e));
  }
  return Result<WrittenReceipt>::ok({id, final});
}

}  // namespace qpb
