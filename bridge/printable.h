#pragma once
// Unicode's printable classes for %q: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Everything else (controls, format characters,
// separators other than the ASCII space, private use, surrogates, unassigned
// code points) is escaped.

namespace qpb {

bool isPrintableRune(char32_t r);

}  // namespace qpb
