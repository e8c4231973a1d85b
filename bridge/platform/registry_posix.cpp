#include <map>
#include <mutex>

#include "platform/registry.h"
#include "text.h"

namespace qpb::reg {

namespace {

// Without a system registry the values live in memory for the life of the
// process. Key paths and value names ignore letter case, as Windows does.
class MemoryRegistry : public Registry {
 public:
  Value read(const std::string& key, const std::string& name) override {
    std::lock_guard<std::mutex> l(mu_);
    Value v;
    auto k = keys_.find(foldCase(key));
    if (k == keys_.end()) {
      v.status = notFound(Failure::Step::openKey);
      return v;
    }
    auto it = k->second.find(foldCase(name));
    if (it == k->second.end()) {
      v.status = notFound(Failure::Step::value);
      return v;
    }
    v.isString = true;
    v.data = it->second;
    return v;
  }

  Status writeString(const std::string& key, const std::string& name, const std::string& data) override {
    std::lock_guard<std::mutex> l(mu_);
    keys_[foldCase(key)][foldCase(name)] = data;
    return std::nullopt;
  }

  Status remove(const std::string& key, const std::string& name) override {
    std::lock_guard<std::mutex> l(mu_);
    auto k = keys_.find(foldCase(key));
    if (k == keys_.end()) return notFound(Failure::Step::openKey);
    if (k->second.erase(foldCase(name)) == 0) return notFound(Failure::Step::value);
    return std::nullopt;
  }

 private:
  static Failure notFound(Failure::Step step) {
    return Failure{step, true, "The system cannot find the file specified"};
  }

  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

}  // namespace

Registry& userRegistry() {
  static MemoryRegistry r;
  return r;
}

}  // namespace qpb::reg
