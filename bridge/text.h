#pragma once
// UTF-8 text helpers: decoding, Unicode white space, simple case folding.
#include <cstdint>
#include <string>
#include <string_view>

namespace qpb {

// Decodes one UTF-8 sequence at s[i]; sets len to the bytes used. Invalid
// bytes decode as U+FFFD with len 1 and ok false.
char32_t decodeRune(std::string_view s, size_t i, size_t& len, bool& ok);
void appendRune(std::string& out, char32_t r);
// Replaces each byte that is not part of valid UTF-8 with U+FFFD.
std::string toValidUTF8(std::string_view s);
// Replaces each maximal ill-formed subsequence with one U+FFFD, as browsers'
// TextDecoder does ("\xE2\x82x" gives one U+FFFD and "x").
std::string decodeUTF8Lossy(std::string_view s);
// At most `max` bytes of s, cut at a character boundary, followed by "..." when cut.
std::string clipText(std::string_view s, size_t max);

bool isUnicodeSpace(char32_t r);
// Removes Unicode white space at both ends.
std::string trimSpace(std::string_view s);

// Unicode simple case folding of one character, and of a whole text.
char32_t foldRune(char32_t r);
std::string foldCase(std::string_view s);
// True when a and b are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);
// Lower-case for the comparisons that ask for it (same tables as the folding).
std::string lowerUnicode(std::string_view s);
std::string lowerASCII(std::string_view s);
std::string upperASCII(std::string_view s);
bool hasPrefixFoldASCII(std::string_view s, std::string_view prefix);

bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);

}  // namespace qpb
