#pragma once
// Starting another program without waiting for it, and this process's own
// arguments (the restart after an update passes them on).
#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace qpb::proc {

// This process's command-line arguments after the program name, as UTF-8 texts.
std::vector<std::string> ownArguments();

// Starts exe with args (each passed as one argument, the program name coming
// first on its own) in the current working folder, with the inherited
// environment and no standard input, output or error of ours; does not wait.
// An error when the program could not be started.
Err startDetached(const std::string& exe, const std::vector<std::string>& args);

// A program started by startChild. Dropping it leaves the program running.
class Child {
 public:
  virtual ~Child() = default;
  virtual bool running() = 0;
  // Ends the program at once and waits until it has ended.
  virtual void end() = 0;
};

// startDetached that keeps a handle on the program.
Result<std::unique_ptr<Child>> startChild(const std::string& exe, const std::vector<std::string>& args);

}  // namespace qpb::proc
