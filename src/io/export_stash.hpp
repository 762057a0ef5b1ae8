// The results the main window hands to export windows, each under an id
// that the export window carries in its address, so an export writes the
// result that window was opened for, even when another result was handed
// over since.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "models/query_result.hpp"

namespace tw::io {

//! Thread-safe; every member takes the stash's own lock for the moment of
//! one store or copy.
class ExportStash {
 public:
  //! How many results are kept; the oldest is dropped past this.
  static constexpr std::size_t kKept = 4;

  //! Stores `result` and answers its new id ("stash-1", "stash-2", …).
  std::string put(QueryResult result);
  //! A copy of the result under `id`, or of the latest when `id` is none;
  //! none when there is no such result.
  std::optional<QueryResult> get(const std::optional<std::string>& id) const;
  //! The column names of that result, as `get` finds it.
  std::optional<std::vector<std::string>> columns(const std::optional<std::string>& id) const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::deque<std::pair<std::string, QueryResult>> entries_;  // oldest first
};

}  // namespace tw::io
