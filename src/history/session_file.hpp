// The saved editor session: `auto-session.json` in the folder `sessions`.
//
// One `SessionState`, pretty-printed with two spaces, replaced whole by
// every save through the crash-safe writer under the file's lock. A file
// that does not read as a session is never written over unseen: both the
// load and the next save move it aside first (history/damaged_file.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "models/session.hpp"

namespace tw {

//! The session read from a command argument. A tab without
//! `connectionId` (or with null) is kept with an empty one: such a tab is
//! restored as detached instead of failing the whole save. Throws
//! `json::JsonError` with the reader's text for any other fault.
SessionState session_from_argument(const json::Value& state);

//! Blocking, takes the file's lock. Writes `state` as the session file,
//! after moving a damaged one aside. Throws `StoreError`.
void save_session_file(const std::filesystem::path& data_dir, const SessionState& state);

//! Blocking, takes the file's lock. The saved session, or nullopt when
//! there is none. A damaged file is moved aside and reported by a
//! `StoreError` with the reader's text and the name it was kept as.
std::optional<SessionState> load_session_file(const std::filesystem::path& data_dir);

}  // namespace tw
