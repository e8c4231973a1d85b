#pragma once
// Folder listings kept between status lookups. Nothing cleans the answer
// folder, so after a year it holds some 100,000 files; listing it for every
// deep scan of every waiting page is what made status lookups costly. A
// listing is kept per folder and taken again only when the folder may have
// changed, so a lookup sees what a listing taken at that moment would show.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace qpb {

// The names of a folder's entries that hold an id (nameHasID) and are not
// folders, in ascending byte order; none when the folder cannot be listed.
using NamesHoldingID = std::optional<std::vector<std::string>>;

// A listing taken now. Only the names holding the id are sorted.
NamesHoldingID listNamesHolding(const std::string& folder, std::string_view id);

// How long a folder's modification time must have been seen unchanged before a
// listing taken then may be kept: longer than the coarsest time step of the
// file systems whose folder times are trusted (1 s on ext4 with small inodes,
// a clock tick of at most 16 ms on NTFS), so a later change cannot fall into
// the same step and leave the time as it was.
inline constexpr std::chrono::milliseconds kListingSettle{2500};

// Safe to call from any thread. Names holding an id of decimal digits come
// from the kept listing; any other id is looked up in a listing taken now.
class ListingCache {
 public:
  explicit ListingCache(std::chrono::milliseconds settle = kListingSettle) : settle_(settle) {}
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  NamesHoldingID namesHolding(const std::string& folder, std::string_view id);

  // The names holding the id from the kept listing, found with one test of the
  // folder's state and only when that listing stands for one taken now (see
  // namesHolding) without waiting: trusted, and the folder unchanged since.
  // None otherwise, and nothing is listed then. The lookups by name of every
  // look use it to skip opening names a listing taken now would not show.
  NamesHoldingID keptNamesHolding(const std::string& folder, std::string_view id);

  // While a Moment is open on a thread, keptNamesHolding on that thread reads
  // each folder's state once and answers every later lookup in it from that
  // reading, as if all were made at the moment's start. Only for lookups that
  // all lie within the life of the requests they serve (a batch of waiting
  // looks), never across requests.
  class Moment {
   public:
    Moment();
    ~Moment();
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    friend class ListingCache;
    std::map<std::pair<const ListingCache*, std::string>, fs::FileStat> states_;
    Moment* outer_;
  };

  // Folders whose listing is kept (tests and benchmarks).
  size_t folders();

 private:
  struct Listing;
  struct Folder;
  std::shared_ptr<Folder> folder(const std::string& path);

  std::chrono::milliseconds settle_;
  std::mutex mu_;  // guards folders_
  std::map<std::string, std::shared_ptr<Folder>> folders_;
};

// The one cache of the program's status lookups.
ListingCache& sharedListings();

}  // namespace qpb
