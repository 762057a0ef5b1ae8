// The import runs: one CSV file or worksheet into one table, and several
// worksheets into their own tables, reporting through "import-progress".
//
// A run reads its file twice and never holds it: a first pass checks the
// whole file (every record well-formed, the sheet present) and counts the
// rows, keeping no field, so a bad file fails before any table is created
// or any row is inserted; the second pass reads the rows again and hands
// them in batches to the driver's batch stream (`open_batch_stream`), which
// may hold several batches in one bulk statement before it settles them; a
// batch's failures and row events follow once it is settled. A single-table
// run reads the next batch on a second thread while the driver inserts the
// one before (never more than one batch ahead).
// Every event carries the run's id, so a window follows its own run only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "json/json.hpp"
#include "models/import.hpp"
#include "models/import_progress.hpp"

namespace tw::io {

//! The event name of import progress.
inline constexpr const char* kImportProgressEvent = "import-progress";

//! Rows per batch handed to the driver: the unit of reading, progress and
//! memory. A driver that settles each batch commits it as one transaction,
//! and a commit costs a flush to disk, so batches are large.
inline constexpr std::size_t kImportBatchRows = 25000;

//! A batch is handed over early once its texts pass this many bytes, so
//! wide or long rows keep the memory of a run bounded.
inline constexpr std::size_t kImportBatchBytes = 8u << 20;

//! The log of one run: the latest 1000 lines.
class ImportLog {
 public:
  //! Appends `line`, dropping the oldest line past 1000.
  void add(std::string line);
  //! A copy of the lines, oldest first.
  std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }

 private:
  std::deque<std::string> lines_;
};

//! The finish rule: true for "Finished", or when `total` is at least 1,
//! `current` reached it and the message is not "Importing...".
bool is_finished(std::uint64_t current, std::uint64_t total, const std::string& message);

//! The event payload: the `ImportProgress` members in order, then
//! "runId" and "failed" (true only on the fatal event of a run).
std::string progress_payload(const ImportProgress& p, const std::string& run_id, bool failed);

//! Where a run's events go (the payload text of each event).
using EmitFn = std::function<void(const std::string& payload)>;

//! Throws `IoError` unless `type` is a plain column type: a name (plain,
//! or double-quoted without a quote, backslash or control character),
//! optionally qualified, and words, optionally with one list of numbers
//! in parentheses and array brackets ("VARCHAR(255)", "DECIMAL(10, 2)",
//! "DOUBLE PRECISION", "\"char\"", "integer[]"), as the servers name their
//! columns' types. No single quote, ";" or comment can pass outside a
//! double-quoted name.
void check_column_type(const std::string& type);

//! Throws `IoError` ("Unsupported file format", a bad delimiter, two
//! sources mapped to one column, a bad column type, a missing or unreadable
//! file) for a request that must not start. Reads nothing of the file's
//! content.
void check_import_request(const ImportConfig& config);
//! The same for a multi-sheet request (its file must be a workbook).
void check_import_request(const MultiSheetImportConfig& config);

//! Blocking. The single-table run on `driver`; throws `IoError` or
//! `DbError` with the run's error text. Emits every event but the fatal one.
void import_data(DbDriver& driver, const ImportConfig& config, const std::string& run_id, const EmitFn& emit);

//! Blocking. The multi-sheet run, as `import_data`.
void import_multi_sheet(DbDriver& driver, const MultiSheetImportConfig& config, const std::string& run_id,
                        const EmitFn& emit);

//! The column names of a header row's texts: each text, "col_" and the
//! zero-based position for an empty one. A name met before (ASCII case
//! aside, as most servers compare column names) gets the first free suffix
//! "_2", "_3", …, so every cell is a column of its own. The names the
//! preview shows and the keys of a single-table import's mapping.
std::vector<std::string> header_names(const std::vector<std::string>& texts);

//! Whether a column of the type named `type` holds the empty text: a
//! character type (…CHAR…, …TEXT…, CLOB, STRING, XML, NAME, SET) or one
//! without a declared type (SQLite). In any other column (a number, a date
//! or time, bytes, a boolean, JSON, an ENUM, which takes '' only where it
//! lists it) the empty text is no value: the server refuses it, or stores
//! 0 or a text beside the column's values.
bool holds_empty_text(std::string_view type);

//! Per column of `columns` (names of `target`'s columns, ASCII case
//! aside): whether an empty field or cell goes in as NULL, which a file
//! writes for NULL (a CSV file's empty field): in a column that takes
//! NULL and does not hold the empty text. False for a column the target
//! does not list.
std::vector<bool> empty_is_null(const TableDefinition& target, const std::vector<std::string>& columns);

//! The position named by a source key of a file without header row: an
//! optional "+" then decimal digits fitting 64 bits; none otherwise.
std::optional<std::uint64_t> column_number_key(const std::string& key);

}  // namespace tw::io
