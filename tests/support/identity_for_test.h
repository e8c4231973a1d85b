#pragma once
#include "identity.h"
inline const char* kVersionForTest() { return qpb::kVersion; }
inline const char* kOSForTest() { return qpb::kOS; }
inline const char* kArchForTest() { return qpb::kArch; }
