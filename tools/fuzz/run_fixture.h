#pragma once
// The state a fuzz target builds once and keeps for the whole run, in a
// temporary folder of its own that is removed when the run exits.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qpb::fuzzing {

// A new folder under the system's temporary one, named for the target and this process.
inline std::filesystem::path makeRunFolder(const std::string& name) {
  auto root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  return root;
}

// The run's one Fixture (it has a `root` folder), made at the first call. It is
// never destroyed, as threads of its own may still use it at exit; its folder goes then.
template <class Fixture>
Fixture& runFixture() {
  static Fixture* f = [] {
    auto* made = new Fixture();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(runFixture<Fixture>().root, ec);
    });
    return made;
  }();
  return *f;
}

}  // namespace qpb::fuzzing
