// Per-tab snapshots: copies of an editor tab's text, one file per save.
//
// Layout: `<data>/snapshots/<connectionId>[/<database>[/<schema>]]/<tabId>/`
// holds files named by the local time of the save, "%Y%m%d_%H%M%S.sql",
// whose content is the tab's text byte for byte. Ids must be plain names
// (refused otherwise); database and schema names are encoded so that any
// name stays one folder level (util/confined_path.hpp). No level below the
// snapshots folder may be a symbolic link.
//
// The names are the order of the snapshots, so they must never go
// backwards: a save names its file after the newest name already there
// when the clock says otherwise (the clock was set back, or two saves fall
// in one second), and creates it exclusively, so no snapshot is ever
// written over. Pruning (by age, then by count) looks only at files whose
// name has exactly the snapshot form, never at folders or other files, and
// never removes the snapshot it has just written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/snapshot.hpp"

namespace tw {

//! Which tab folder a snapshot command is about.
struct SnapshotTarget {
  std::string connectionId;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::string tabId;
};

//! A local wall-clock time as seconds since 1970-01-01 00:00 of the same
//! calendar (no time zone applied).
using LocalSeconds = std::int64_t;

//! The stamp "%Y%m%d_%H%M%S" of a local wall-clock time.
std::string snapshot_stamp(LocalSeconds t);

//! The local wall-clock time of a stamp, or nullopt when `stem` is not
//! exactly of the form "%Y%m%d_%H%M%S" with a valid date and time.
std::optional<LocalSeconds> parse_snapshot_stamp(std::string_view stem);

class SnapshotStore {
 public:
  using LocalClock = std::function<LocalSeconds()>;

  //! `clock` gives the local wall-clock time (tests pass a fixed one).
  explicit SnapshotStore(LocalClock clock = {});

  //! Blocking. Saves `content` as a new snapshot of the tab unless the
  //! newest one holds the same text, then prunes: snapshots more than
  //! `limit_days` whole days old, then the oldest beyond `limit` (the new
  //! one always stays). Throws `StoreError`.
  void save(const std::filesystem::path& data_dir, const SnapshotTarget& target, const std::string& content,
            std::optional<std::uint64_t> limit, std::optional<std::uint64_t> limit_days) const;

  //! Blocking. The files of the tab folder (created when missing), newest
  //! first. Throws `StoreError`.
  std::vector<SnapshotInfo> list(const std::filesystem::path& data_dir, const SnapshotTarget& target) const;

  //! Blocking. The text of the snapshot file at `path`, which must lie
  //! inside the snapshots folder. Throws `StoreError`.
  std::string read(const std::filesystem::path& data_dir, const std::string& path) const;

  //! Blocking. One summary per folder holding snapshot files, newest
  //! `lastSnapshot` first. Creates nothing. Throws `StoreError`.
  std::vector<SnapshotSummary> summaries(const std::filesystem::path& data_dir) const;

 private:
  std::filesystem::path tab_folder(const std::filesystem::path& data_dir, const SnapshotTarget& target) const;
  LocalClock clock_;
};

}  // namespace tw
