// HistoryManager: the query history file and the copy of it kept in memory.
//
// `query-history.json` (folder `history` of the data folder) holds one JSON
// array of entries, oldest first, pretty-printed with two spaces. Every
// change is a read-modify-write under the file's lock (in-process mutex and
// cross-process flock), written with the crash-safe writer, so overlapping
// appends from any window or process lose no entry.
//
// Parsing the whole file on every run would cost as much as the file is
// large, so the manager keeps the parsed list, and each entry's text as it
// stands in the file, for every history file it has seen. The copy is used
// only while the file's identity (device, inode, size, modification and
// change times) is the one the manager last read or wrote; any other
// writer (a second instance, tarnwick-invoke) replaces the file by rename,
// which changes the inode, and the next call reads it afresh.
//
// A file that does not read as a list of entries is never written over:
// `add` moves it aside (history/damaged_file.hpp) and starts a new list;
// `list` and `for_tab` answer the reader's error and leave it in place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "models/app_settings.hpp"
#include "models/history.hpp"
#include "util/atomic_file.hpp"

namespace tw {

class HistoryManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  //! `clock` gives "now" for the lifetime rule (tests pass a fixed one).
  explicit HistoryManager(Clock clock = [] { return std::chrono::system_clock::now(); });

  //! Blocking, takes the file's lock. Appends `entry`, applies the
  //! retention rules of `settings` and writes the file. Throws `StoreError`
  //! (folder, read or write failure, or a damaged file that could not be
  //! moved aside); the file is then as it was.
  void add(const std::filesystem::path& data_dir, QueryHistoryEntry entry, const AppSettings& settings);

  //! Blocking, takes the file's lock. The compact JSON array of all
  //! entries ("[]" without a file). Throws `StoreError` on a folder or read
  //! failure and with the reader's text on a damaged file.
  std::string list_json(const std::filesystem::path& data_dir);

  //! Blocking, takes the file's lock. The compact JSON array of the entries
  //! whose `scriptId` is `tab_id`. Fails as `list_json`.
  std::string for_tab_json(const std::filesystem::path& data_dir, const std::string& tab_id);

  //! Blocking, takes the file's lock. Deletes the file when it exists.
  //! Throws `StoreError` on a folder or delete failure.
  void clear(const std::filesystem::path& data_dir);

  //! The path of the history file of `data_dir` (nothing is created).
  static std::filesystem::path file_path(const std::filesystem::path& data_dir);

 private:
  // What identifies one version of the file on disk.
  struct FileStamp {
    unsigned long long dev = 0, ino = 0;
    long long size = -1, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // The parsed list, each entry's indented text in the file and its
  // compact text in answers, so neither a write nor a list writes every
  // entry again.
  struct Copy {
    FileStamp stamp;
    std::vector<QueryHistoryEntry> entries;
    std::vector<std::string> pieces;
    std::vector<std::string> compact;
  };

  // The file's current list under the held lock: the kept copy when the
  // file is unchanged, else read and parsed. `damaged` (when given) is set
  // to the reader's text instead of throwing on a damaged file.
  std::shared_ptr<Copy> load(const FileLock& held, std::string* damaged);
  // Writes `copy` as the whole file under the held lock and keeps it.
  void store(const FileLock& held, std::shared_ptr<Copy> copy);
  void forget(const std::filesystem::path& file);

  Clock clock_;
  std::mutex mu_;  // guards `copies_` (the map only; a copy is used under its file's lock)
  std::map<std::filesystem::path, std::shared_ptr<Copy>> copies_;
};

//! The text of `entry` as one element of the history file (indented by two
//! spaces, no separator).
std::string history_file_piece(const QueryHistoryEntry& entry);

//! The whole history file text of `pieces` ("[]" when empty).
std::string history_file_text(const std::vector<std::string>& pieces);

}  // namespace tw
