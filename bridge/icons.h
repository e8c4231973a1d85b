#pragma once
// The two tray icons as ICO files (16, 32 and 48 pixels, 32-bit with alpha):
// a green disc while the data folder exists, an orange one while it is
// missing, each with a white receipt. bridge/icons.cpp is written by tools/icongen.
#include <string_view>

namespace qpb {

std::string_view iconFolderOK();
std::string_view iconFolderMissing();

}  // namespace qpb
