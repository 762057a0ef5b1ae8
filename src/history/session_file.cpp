// The saved editor session; see session_file.hpp.
#include "history/session_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "history/data_folders.hpp"
#include "history/store_error.hpp"
#include "util/atomic_file.hpp"
#include "history/damaged_file.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

constexpr const char* kSessionFileName = "auto-session.json";

// The session the held file holds: nullopt when missing; `damaged` set to
// the reader's text when it does not read.
std::optional<SessionState> read_held(const FileLock& held, std::string& damaged) {
  struct stat st {};
  if (::stat(held.path().c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    // A file that exists but cannot be examined is an error, not a missing session. A save thus
    // stops here instead of replacing it.
    throw StoreError(os_error_text(errno));
  }
  std::string error;
  auto text = read_file(held, &error);
  if (!text) throw StoreError(error);
  try {
    return json::read_text<SessionState>(*text);
  } catch (const json::JsonError& e) {
    damaged = e.message();
    // The same answer as for a missing file, so callers must look at `damaged` to tell the two
    // apart.
    return std::nullopt;
  }
}

}  // namespace

SessionState session_from_argument(const json::Value& state) {
  if (state.is_object() && state.contains("tabs") && state["tabs"].is_array()) {
    json::Value patched = state;
    for (auto& tab : patched["tabs"]) {
      // Just a missing or null id is filled in. An id of another type, or a tab that is no object,
      // goes unchanged to the reader, which judges it.
      if (tab.is_object() && (!tab.contains("connectionId") || tab["connectionId"].is_null())) {
        tab["connectionId"] = "";
      }
    }
    return json::read_value<SessionState>(patched);
  }
  return json::read_value<SessionState>(state);
}

void save_session_file(const fs::path& data_dir, const SessionState& state) {
  FileLock lock = lock_file(sessions_dir(data_dir) / kSessionFileName);
  std::string damaged;
  // The session itself is not needed; the call is made to fill `damaged`. A read failure throws
  // from here, before the old file is touched.
  read_held(lock, damaged);
  if (!damaged.empty()) {
    auto moved = move_damaged_aside(lock, damaged);
    if (auto* err = std::get_if<std::string>(&moved)) throw StoreError(*err);
  }
  // After a move aside the name is free and this creates a new file; otherwise it replaces the old
  // session.
  if (auto r = write_file_atomic(lock, json::write_pretty(state)); !r) throw StoreError(r.error);
}

std::optional<SessionState> load_session_file(const fs::path& data_dir) {
  FileLock lock = lock_file(sessions_dir(data_dir) / kSessionFileName);
  std::string damaged;
  auto state = read_held(lock, damaged);
  if (damaged.empty()) return state;
  auto moved = move_damaged_aside(lock, damaged);
  if (auto* err = std::get_if<std::string>(&moved))
    throw StoreError(damaged + " (the file could not be kept aside: " + *err + ")");
  // The damage is reported although the move worked. The name is now free, so the next load finds
  // no file and answers nullopt.
  throw StoreError(damaged + " (the damaged file was kept as " + std::get<fs::path>(moved).filename().string() + ")");
}

}  // namespace tw
