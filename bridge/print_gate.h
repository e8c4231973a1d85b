#pragma once
// The receipts' write lock. Each print holds it while it checks for a
// duplicate and writes the receipt file; a swap of the executable holds it
// from before the install to the end of the hand-over, so that no receipt is
// written between the decision and the exit. A print that waited through a
// swap that handed the port to the new build is refused instead of written.
#include <atomic>
#include <mutex>

namespace qpb {

class printGate {
 public:
  // For a print: false when a swap is under way or this process has handed
  // over (nothing is held then); true with the lock held until leave().
  bool enter() {
    if (swapping_ || handedOver_) return false;
    mu_.lock();
    if (handedOver_) {
      mu_.unlock();
      return false;
    }
    return true;
  }
  void leave() { mu_.unlock(); }

  // For the swap: waits for the print being written, then holds back the rest.
  void close() {
    mu_.lock();
    swapping_ = true;
  }
  // Ends the swap; after a hand-over every later print is refused.
  void open(bool handedOver) {
    handedOver_ = handedOver;
    swapping_ = false;
    mu_.unlock();
  }

 private:
  std::mutex mu_;
  std::atomic<bool> swapping_{false};
  std::atomic<bool> handedOver_{false};
};

}  // namespace qpb
