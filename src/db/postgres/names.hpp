// The length limit of PostgreSQL names.
//
// The server keeps at most 63 bytes of a name (NAMEDATALEN - 1) and cuts a
// longer one short with no more than a notice: a table created under a
// 70-byte name is stored under its first 63 bytes, and a later statement
// with the whole name silently reaches that table, or a second long name
// with the same first 63 bytes fails with a confusing "already exists". So
// the driver refuses a longer name before anything runs: the names it
// writes itself (tables, columns, schemas of the table editor, row edits and
// the import), and the names a view or routine text it is asked to save
// declares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::postgres {

//! The most bytes of a name the server keeps.
inline constexpr std::size_t kMaxNameBytes = 63;

//! Pure. Throws `DbError` when `name` is longer than the server keeps:
//! "The <what> name "…" is N bytes long; PostgreSQL keeps at most 63 bytes
//! of a name and would cut it short". `what` is "table", "column", …;
//! empty: "The name …".
void check_name_length(std::string_view what, std::string_view name);

//! As above for a name that may be absent (none passes).
void check_name_length_if(std::string_view what, const std::optional<std::string>& name);

//! Pure. The first identifier of `sql` longer than the server keeps, as
//! written (a quoted one without its quotes), or nullopt. Literals,
//! comments and dollar-quoted bodies are skipped: the server reads the
//! names inside a function body only when it runs it.
std::optional<std::string> long_identifier_in(std::string_view sql);

}  // namespace tw::postgres
