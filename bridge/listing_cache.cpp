#include "listing_cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>

#include "nrb.h"
#include "timeutil.h"
#include "platform/folder_times.h"
#include "platform/fs.h"

namespace qpb {

namespace {

using Mono = std::chrono::steady_clock;

// A listing nobody asked for in this long is let go (its memory with it), and
// no more than this many folders are kept: a changed data-folder setting
// leaves the old folder's listing behind.
constexpr std::chrono::minutes kUnusedFor{10};
constexpr size_t kMaxFolders = 8;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name holds an id of digits exactly when one of its maximal runs of digits
// is that id, so the listing is indexed by runs. A run of up to 17 digits
// packs into 64 bits with its length (leading zeros count).
constexpr size_t kMaxKeyDigits = 17;
std::optional<uint64_t> runKey(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxKeyDigits) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return (static_cast<uint64_t>(digits.size()) << 57) | v;
}

thread_local ListingCache::Moment* openMoment = nullptr;

bool sameState(const fs::FileStat& a, const fs::FileStat& b) {
  return a.exists == b.exists && a.dir == b.dir && a.size == b.size && a.mtime == b.mtime;
}

}  // namespace

NamesHoldingID listNamesHolding(const std::string& folder, std::string_view id) {
  auto listing = fs::listDirUnsorted(folder);
  if (listing.err) return std::nullopt;
  std::vector<std::string> names;
  for (auto& e : listing.value)
    if (e.kind != fs::EntryKind::dir && nameHasID(e.name, id)) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

// The names of one listing that hold a run of digits, back to back in one
// text, and an index of their runs sorted by run and then by name: a year of
// answers takes about 3 MB this way.
struct ListingCache::Listing {
  struct Run {
    uint64_t key;
    uint32_t offset;
    uint32_t length;
  };
  std::string names;
  std::vector<Run> runs;

  std::string_view name(const Run& r) const { return std::string_view(names).substr(r.offset, r.length); }

  static std::optional<Listing> take(const std::string& folder) {
    auto entries = fs::listDirUnsorted(folder);
    if (entries.err) return std::nullopt;
    Listing l;
    for (const auto& e : entries.value) {
      if (e.kind == fs::EntryKind::dir) continue;
      const std::string& n = e.name;
      size_t offset = l.names.size();
      bool kept = false;
      for (size_t i = 0; i < n.size();) {
        if (!isDigit(n[i])) {
          i++;
          continue;
        }
        size_t start = i;
        while (i < n.size() && isDigit(n[i])) i++;
        if (auto key = runKey(std::string_view(n).substr(start, i - start))) {
          l.runs.push_back({*key, static_cast<uint32_t>(offset), static_cast<uint32_t>(n.size())});
          kept = true;
        }
      }
      if (kept) l.names += n;
    }
    std::sort(l.runs.begin(), l.runs.end(), [&l](const Run& a, const Run& b) {
      return a.key != b.key ? a.key < b.key : l.name(a) < l.name(b);
    });
    l.names.shrink_to_fit();
    l.runs.shrink_to_fit();
    return l;
  }

  std::vector<std::string> holding(uint64_t key) const {
    auto first = std::lower_bound(runs.begin(), runs.end(), key, [](const Run& r, uint64_t k) { return r.key < k; });
    std::vector<std::string> out;
    for (auto it = first; it != runs.end() && it->key == key; ++it) {
      std::string_view n = name(*it);
      // A name holding the id twice has two equal runs; it is listed once.
      if (out.empty() || out.back() != n) out.emplace_back(n);
    }
    return out;
  }
};

// What is known of one folder. The folder's state (existence, kind, size,
// modification time) is compared on every lookup; `generation` counts the
// changes of state seen, and `since` is when the present state was first seen.
struct ListingCache::Folder {
  std::mutex mu;
  std::condition_variable listed;
  bool listing = false;  // a listing is being taken (outside the lock)
  Mono::time_point used;

  fs::FileStat state;
  bool stateKnown = false;
  Mono::time_point since;
  uint64_t generation = 0;

  std::shared_ptr<const Listing> kept;
  Mono::time_point keptAt;     // when the state it was checked against was read
  uint64_t keptGeneration = 0;
  bool keptTrusted = false;  // later changes of the folder are bound to show in its time

  void see(const fs::FileStat& st, Mono::time_point at) {
    if (stateKnown && sameState(st, state)) return;
    state = st;
    stateKnown = true;
    since = at;
    generation++;
  }
};

std::shared_ptr<ListingCache::Folder> ListingCache::folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Mono::time_point now = Mono::now();
  for (auto it = folders_.begin(); it != folders_.end();) {
    bool stale = it->first != path && now - it->second->used > kUnusedFor;
    it = stale ? folders_.erase(it) : std::next(it);
  }
  auto& f = folders_[path];
  if (!f) {
    if (folders_.size() > kMaxFolders) {
      auto oldest = std::min_element(folders_.begin(), folders_.end(), [&](const auto& a, const auto& b) {
        if (!a.second) return false;
        if (!b.second) return true;
        return a.second->used < b.second->used;
      });
      folders_.erase(oldest);
    }
    f = std::make_shared<Folder>();
  }
  f->used = now;
  return f;
}

size_t ListingCache::folders() {
  std::lock_guard<std::mutex> lock(mu_);
  return folders_.size();
}

// A kept listing stands for a listing taken now when
//  - it was itself taken after this lookup began (it is as fresh), or
//  - the folder's state, read now, has not changed since the state read just
//    before that listing, and that listing was trusted: the file system sets
//    a folder's time on every change of its names (fs::folderTimeFollowsNames)
//    and when the listing began the step of the folder's clock holding that
//    time was over, so a change made after it began got another time. The
//    step was over when the time had been seen unchanged for `settle_` on this
//    machine's steady clock, or when it lay `settle_` or more before the
//    system clock: trusted file systems are local and take their times from
//    that clock. (A clock set back to the very step of the folder's time could
//    still hide a change; both readings are needed for that to matter.)
// Only one listing of a folder is taken at a time; lookups that arrive
// meanwhile wait for it and take it only if the state still agrees.
NamesHoldingID ListingCache::namesHolding(const std::string& path, std::string_view id) {
  std::optional<uint64_t> key = runKey(id);
  if (!key) return listNamesHolding(path, id);
  std::shared_ptr<Folder> f = folder(path);
  Mono::time_point asked = Mono::now();
  for (;;) {
    fs::FileStat st = fs::stat(path);
    Mono::time_point readAt = Mono::now();
    std::unique_lock<std::mutex> lock(f->mu);
    f->see(st, readAt);
    if (!st.exists || !st.dir) {
      // Missing, or a folder whose state cannot be read: whatever a listing says.
      f->kept.reset();
      lock.unlock();
      return listNamesHolding(path, id);
    }
    if (f->kept && (f->keptAt >= asked || (f->keptTrusted && f->keptGeneration == f->generation))) {
      std::shared_ptr<const Listing> kept = f->kept;
      lock.unlock();
      return kept->holding(*key);
    }
    if (f->listing) {
      f->listed.wait(lock, [&] { return !f->listing; });
      continue;
    }
    f->listing = true;
    uint64_t generation = f->generation;
    bool settled = readAt - f->since >= settle_ || WallTime::clock::now() - st.mtime >= settle_;
    lock.unlock();

    bool trusted = settled && fs::folderTimeFollowsNames(path);
    std::optional<Listing> taken = Listing::take(path);

    lock.lock();
    f->listing = false;
    f->listed.notify_all();
    if (!taken) {
      f->kept.reset();
      return std::nullopt;
    }
    auto kept = std::make_shared<const Listing>(std::move(*taken));
    f->kept = kept;
    f->keptAt = readAt;
    f->keptGeneration = generation;
    f->keptTrusted = trusted;
    lock.unlock();
    return kept->holding(*key);
  }
}

// Only a listing that is current by its folder's state qualifies: one taken
// after this lookup began but untrusted says nothing of a change made since.
// A folder that is missing or cannot be examined gives none (its names are
// then tried by name, as before).
NamesHoldingID ListingCache::keptNamesHolding(const std::string& path, std::string_view id) {
  std::optional<uint64_t> key = runKey(id);
  if (!key) return std::nullopt;
  std::shared_ptr<Folder> f = folder(path);
  // Within a moment the state read first stands for the moment; the kept
  // listing may have been taken anew since, which is as fresh or fresher.
  Moment* moment = openMoment;
  std::optional<fs::FileStat> known;
  if (moment) {
    auto it = moment->states_.find({this, path});
    if (it != moment->states_.end()) known = it->second;
  }
  fs::FileStat st = known ? *known : fs::stat(path);
  Mono::time_point readAt = Mono::now();
  std::unique_lock<std::mutex> lock(f->mu);
  if (!known) {
    f->see(st, readAt);
    if (moment) moment->states_.emplace(std::make_pair(this, path), st);
  }
  if (!st.exists || !st.dir || !f->kept || !f->keptTrusted || f->keptGeneration != f->generation)
    return std::nullopt;
  std::shared_ptr<const Listing> kept = f->kept;
  lock.unlock();
  return kept->holding(*key);
}

ListingCache::Moment::Moment() : outer_(openMoment) { openMoment = this; }
ListingCache::Moment::~Moment() { openMoment = outer_; }

ListingCache& sharedListings() {
  static ListingCache cache;
  return cache;
}

}  // namespace qpb
