#include "text.h"

namespace qpb {

char32_t decodeRune(std::string_view s, size_t i, size_t& len, bool& ok) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  ok = true;
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  char32_t r = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; r = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; r = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; r = c & 0x07; min = 0x10000; }
  else { ok = false; return 0xFFFD; }
  if (i + n > s.size()) { ok = false; return 0xFFFD; }
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xC0) != 0x80) { ok = false; return 0xFFFD; }
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) { ok = false; return 0xFFFD; }
  len = n;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool ok;
    decodeRune(s, i, len, ok);
    if (ok) out.append(s.substr(i, len));
    else appendRune(out, 0xFFFD);
    i += len;
  }
  return out;
}

// Written out because the decoder of the standard library is gone (codecvt)
// and the WHATWG rule for where one U+FFFD ends is short.
std::string decodeUTF8Lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      i++;
      continue;
    }
    size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    }
    size_t j = i + 1, seen = 0;
    while (seen < need && j < s.size()) {
      auto b = static_cast<unsigned char>(s[j]);
      if (b < (seen == 0 ? lower : 0x80) || b > (seen == 0 ? upper : 0xBF)) break;
      seen++;
      j++;
    }
    if (need != 0 && seen == need) out.append(s.substr(i, need + 1));
    else appendRune(out, 0xFFFD);  // the byte that broke the sequence starts the next one
    i = j;
  }
  return out;
}

std::string clipText(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
  return std::string(s.substr(0, end)) + "...";
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string trimSpace(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t len;
    bool ok;
    char32_t r = decodeRune(s, start, len, ok);
    if (!ok || !isUnicodeSpace(r)) break;
    start += len;
  }
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) k--;
    size_t len;
    bool ok;
    char32_t r = decodeRune(s, k, len, ok);
    if (!ok || k + len != end || !isUnicodeSpace(r)) break;
    end = k;
  }
  return std::string(s.substr(start, end - start));
}

// No small library does Unicode simple case folding for both MinGW and Linux;
// this table covers the alphabets of shop paths (Latin incl. Romanian and
// Hungarian letters, Greek, Cyrillic, full-width Latin).
char32_t foldRune(char32_t r) {
  auto evenToOdd = [&](char32_t lo, char32_t hi) { return r >= lo && r <= hi && (r - lo) % 2 == 0; };
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r == 0xB5) return 0x3BC;
  if (r >= 0x100 && r <= 0x17F) {
    if (r == 0x130 || r == 0x131 || r == 0x138 || r == 0x149) return r;
    if (r == 0x178) return 0xFF;
    if (r == 0x17F) return 's';
    if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r % 2 == 1) ? r + 1 : r;
    return (r % 2 == 0) ? r + 1 : r;
  }
  if (evenToOdd(0x200, 0x21F) || evenToOdd(0x222, 0x233)) return r + 1;
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;
  if (r == 0x386) return 0x3AC;
  if (r >= 0x388 && r <= 0x38A) return r + 37;
  if (r == 0x38C) return 0x3CC;
  if (r == 0x38E || r == 0x38F) return r + 63;
  if (r == 0x3C2) return 0x3C3;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (evenToOdd(0x460, 0x480) || evenToOdd(0x48A, 0x4BE)) return r + 1;
  if (evenToOdd(0x1E00, 0x1E94) || evenToOdd(0x1EA0, 0x1EFE)) return r + 1;
  if (r == 0x1E9E) return 0xDF;
  if (r == 0x212A) return 'k';
  if (r == 0x212B) return 0xE5;
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
  return r;
}

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool ok;
    char32_t r = decodeRune(s, i, len, ok);
    if (ok) appendRune(out, foldRune(r));
    else out += s[i];
    i += len;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

std::string lowerUnicode(std::string_view s) { return foldCase(s); }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool hasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowerASCII(s.substr(0, prefix.size())) == lowerASCII(prefix);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace qpb
