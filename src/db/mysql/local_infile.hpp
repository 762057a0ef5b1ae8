// Loading rows through the server's own load path, LOAD DATA LOCAL INFILE,
// fed from a stream of this program instead of a file.
//
// The client library answers a server's request for a local file with the
// handler installed on the connection, and would otherwise read whatever
// file the server names. So every connection gets this program's handler
// at open (`guard_local_infile`): it serves only the stream that
// `load_local` arms for that very connection and statement, whatever name
// the server sends, and refuses every other request, so no server can make
// the program read a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/mysql/connection.hpp"

namespace tw::mysql {

//! Installs the guarded handler on `m` (before or after it connects).
void guard_local_infile(MYSQL* m);

//! The bytes of a load, produced on demand: appends some to `out` and
//! answers true while there are more, false once everything was given.
using LoadSource = std::function<bool(std::string& out)>;

//! The server's answer to a load.
struct LoadOutcome {
  std::uint64_t rows = 0;  //!< rows the server stored
  unsigned warnings = 0;   //!< its warnings (a value it had to change, a row it skipped)
};

//! Blocking. Runs `sql`, a LOAD DATA LOCAL INFILE statement, on `conn`,
//! the file's bytes served from `source`. Throws `MysqlError` (the
//! server's refusal, a lost connection) or `DbError` (a NUL in `sql`).
LoadOutcome load_local(Connection& conn, std::string_view sql, const LoadSource& source);

//! The message of a request for a local file that no load of ours made.
inline constexpr std::string_view kUnaskedFileText = "The server asked for a local file that was not offered";

}  // namespace tw::mysql
