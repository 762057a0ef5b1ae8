/*
 * Keeps the most recent results in memory, oldest first: put appends at the back and drops from
 * the front, while the readers search from the front and hand out copies made under the lock.
 */
#include "io/export_stash.hpp"

namespace tw::io {

std::string ExportStash::put(QueryResult result) {
  std::lock_guard lock(mu_);
  // next_ only grows, so a dropped id finds nothing rather than a newer result.
  std::string id = "stash-" + std::to_string(next_++);
  entries_.emplace_back(id, std::move(result));
  while (entries_.size() > kKept) entries_.pop_front();
  return id;
}

std::optional<QueryResult> ExportStash::get(const std::optional<std::string>& id) const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  if (!id) return entries_.back().second;
  for (const auto& [key, result] : entries_) {
    if (key == *id) return result;
  }
  return std::nullopt;
}

// Copies the names alone, not the rows.
std::optional<std::vector<std::string>> ExportStash::columns(const std::optional<std::string>& id) const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  if (!id) return entries_.back().second.columns;
  for (const auto& [key, result] : entries_) {
    if (key == *id) return result.columns;
  }
  return std::nullopt;
}

}  // namespace tw::io
