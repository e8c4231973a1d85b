// Libraries opened at their first use: a missing library or function is an
// error value naming it, and leaves null pointers that callers never reach.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/shared_library_posix.h"

using namespace qpb;

TEST(SharedLibrary, MissingLibraryOrFunctionIsAnError) {
  decltype(&std::strlen) len = nullptr;
  decltype(&std::strlen) absent = nullptr;

  sys::SharedLibrary present("libc.so.6");
  present.resolve(len, "strlen");
  ASSERT_FALSE(present.error()) << *present.error();
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len("four"), 4u);

  present.resolve(absent, "qpb_no_such_function");
  EXPECT_EQ(absent, nullptr);
  ASSERT_TRUE(present.error());
  EXPECT_NE(present.error()->find("cannot load libc.so.6: "), std::string::npos) << *present.error();
  EXPECT_NE(present.error()->find("qpb_no_such_function"), std::string::npos) << *present.error();

  // Without the library no name is looked up in the rest of the process,
  // where strlen would be found.
  sys::SharedLibrary missing("libqpb-missing.so.1");
  missing.resolve(len, "strlen");
  EXPECT_EQ(len, nullptr);
  ASSERT_TRUE(missing.error());
  EXPECT_EQ(missing.error()->rfind("cannot load libqpb-missing.so.1: ", 0), 0u) << *missing.error();
}
