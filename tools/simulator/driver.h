#pragma once
// The simulated fiscal driver: watches the data folder, executes each receipt
// file after a delay, moves it into "executate" and answers into "raspuns".
#include <chrono>
#include <map>
#include <string>

#include "answer.h"

namespace qpb::sim {

struct DriverOptions {
  std::string dir;                                  // the data folder
  std::chrono::milliseconds delay{1000};            // from seeing a receipt to executing it
  AnswerMode answer = AnswerMode::ok;
  bool hold = false;                                // never pick up receipts
};

class Driver {
 public:
  explicit Driver(DriverOptions opt);
  // One look at the data folder: executes every receipt seen at least `delay` ago.
  void poll();
  // Looks every 100 ms, for ever.
  [[noreturn]] void run();
  const Counters& counters() const { return counters_; }

 private:
  void execute(const std::string& name);

  DriverOptions opt_;
  Counters counters_;
  std::map<std::string, std::chrono::steady_clock::time_point> seen_;
};

}  // namespace qpb::sim
