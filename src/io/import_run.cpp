#include "io/import_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

#include "app/text.hpp"
#include "db/sql_text.hpp"
#include "io/csv_reader.hpp"
#include "io/io_error.hpp"
#include "io/workbook.hpp"

namespace tw::io {

void ImportLog::add(std::string line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > 1000) lines_.pop_front();
}

bool is_finished(std::uint64_t current, std::uint64_t total, const std::string& message) {
  if (message == "Finished") return true;
  return total >= 1 && current >= total && message != "Importing...";
}

std::string progress_payload(const ImportProgress& p, const std::string& run_id, bool failed) {
  // A run sends one of these after every hundred rows, between one batch and
  // the next, while the server waits for that next batch: the record's own
  // text gets the two members appended in place instead of being parsed back
  // into a value and written again, which was a fifth of the work of the
  // thread that feeds the server.
  // A text of the record that is not UTF-8 takes the way through the value,
  // whose parser refuses it, so such an event fails as it always did.
  const bool utf8 = is_valid_utf8(p.message) &&
                    std::all_of(p.logs.begin(), p.logs.end(), [](const std::string& l) { return is_valid_utf8(l); });
  if (!utf8) {
    json::Value v = json::Value::parse(json::write_compact(p));
    v["runId"] = run_id;
    v["failed"] = failed;
    return json::write_compact(v);
  }
  std::string out = json::write_compact(p);
  out.pop_back();  // the record's closing brace
  out += ",\"runId\":";
  json::append_quoted(out, run_id);
  out += failed ? ",\"failed\":true}" : ",\"failed\":false}";
  return out;
}

void check_column_type(const std::string& type) {
  // A name, qualified or not, its words, one list of numbers, more words and
  // array brackets ("timestamp(6) with time zone", "numeric(10,2)[]",
  // "public.mood"). A word is a plain name or a double-quoted one
  // (PostgreSQL's "char", a type named in mixed case) without a quote, a
  // backslash or a control character in it, so no text can end the type
  // early (MariaDB reads a double-quoted text as a string, with escapes).
  static const std::regex grammar([] {
    std::string g = R"(^W(\.W)?( +W)*( *\( *[0-9]+ *(, *[0-9]+ *)*\))?( *W( +W)*)?( *\[ *[0-9]* *\])*$)";
    const std::string word = R"((?:[A-Za-z_][A-Za-z0-9_$]*|"[^"\\\x01-\x1f]+"))";
    for (std::size_t at = g.find('W'); at != std::string::npos; at = g.find('W', at + word.size())) {
      g.replace(at, 1, word);
    }
    return g;
  }());
  if (type.size() > 200 || !std::regex_match(type, grammar)) throw IoError("Invalid column type: " + type);
}

std::optional<std::uint64_t> column_number_key(const std::string& key) {
  std::size_t i = key.size() > 0 && key[0] == '+' ? 1 : 0;
  if (i >= key.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < key.size(); ++i) {
    char c = key[i];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

namespace {

// What the xls reader (freexl) cannot hand over as the sheet holds it. The
// library gives such a cell as an empty one, a 1 or 0, or a clock text
// without its fraction, like any other, so no cell can be named: the run
// says it once.
constexpr const char* kXlsLimits =
    "Note: the .xls reader gives formula cells as empty, TRUE and FALSE as 1 and 0, error cells (#N/A, "
    "#DIV/0!, ...) as 1, and times without their fractions of a second (a time past 24 hours also without "
    "its days); save the workbook as .xlsx or .ods to import such cells as they are";

void check_source(const std::string& path, bool workbook_only) {
  std::string ext = file_extension(path);
  if (!is_workbook_extension(ext) && (workbook_only || ext != "csv")) throw IoError("Unsupported file format");
  check_readable_file(path);
}

// Throws unless every target column (an empty one ignores its source) is
// named by one source only: two values for one column would lose one. A
// key that can name no column (without a header row, one that is no
// column number) is no source and is left to resolve_mapping.
void check_target_columns(const ImportConfig& config) {
  // Names are compared as header_names compares them, ASCII case aside:
  // SQLite and MySQL take `Name` and `name` for one column, and an insert
  // naming a column twice keeps one of the values (SQLite) or fails every
  // row (MySQL).
  std::vector<std::pair<const std::string*, const std::string*>> seen;
  for (const auto& [key, target] : config.columnMappings) {
    if (target.empty() || (!config.hasHeader && !column_number_key(key))) continue;
    for (const auto& [other_key, other_target] : seen) {
      if (sql::ieq(*other_target, target)) {
        throw IoError("The file's columns `" + *other_key + "` and `" + key + "` are both mapped to the column `" +
                      target + "`: map each to a column of its own, or ignore one");
      }
    }
    seen.emplace_back(&key, &target);
  }
}

}  // namespace

void check_import_request(const ImportConfig& config) {
  check_source(config.filePath, false);
  if (file_extension(config.filePath) == "csv") (void)csv_delimiter(config.delimiter);
  check_target_columns(config);
  for (const auto& [key, target] : config.columnMappings) {
    if (target.empty()) continue;
    // An empty type is none (a SQLite column declared without one, as the
    // window maps an existing table): a created column gets TEXT.
    auto it = config.columnTypes.find(key);
    if (it != config.columnTypes.end() && !it->second.empty()) check_column_type(it->second);
  }
}

void check_import_request(const MultiSheetImportConfig& config) { check_source(config.filePath, true); }

std::vector<std::string> header_names(const std::vector<std::string>& texts) {
  std::vector<std::string> names;
  auto taken = [&](const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sql::ieq(n, name); });
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string base = texts[i].empty() ? "col_" + std::to_string(i) : texts[i];
    std::string name = base;
    for (int k = 2; taken(name); ++k) name = base + "_" + std::to_string(k);
    names.push_back(std::move(name));
  }
  return names;
}

bool holds_empty_text(std::string_view type) {
  const std::string t = sql::ascii_upper(sql::trim_unicode_space(type));
  if (t.empty()) return true;
  // An array of texts is no text ("text[]", PostgreSQL's "ARRAY").
  if (t.ends_with("[]") || t == "ARRAY") return false;
  for (std::string_view part : {"CHAR", "TEXT", "CLOB", "STRING", "XML"}) {
    if (t.find(part) != std::string::npos) return true;
  }
  for (std::string_view word : {"NAME", "SYSNAME", "SET"}) {
    if (t == word || (t.starts_with(word) && t.size() > word.size() && t[word.size()] == '(')) return true;
  }
  return false;
}

std::vector<bool> empty_is_null(const TableDefinition& target, const std::vector<std::string>& columns) {
  std::vector<bool> out;
  for (const auto& name : columns) {
    auto c = std::find_if(target.columns.begin(), target.columns.end(),
                          [&](const TableColumn& t) { return sql::ieq(t.name, name); });
    out.push_back(c != target.columns.end() && c->isNullable && !holds_empty_text(c->dataType));
  }
  return out;
}

namespace {

using HeaderFn = std::function<void(const std::vector<std::string>&)>;
// One record of a CSV file (its fields) or one row of a sheet (its cells);
// the other is empty.
struct SourceRow {
  std::vector<std::string>& fields;
  std::vector<Cell>& cells;
};
using DataFn = std::function<bool(SourceRow)>;

// One pass over the rows of a single-table request's file.
void read_source(const ImportConfig& cfg, const HeaderFn& on_header, const DataFn& on_row) {
  std::string ext = file_extension(cfg.filePath);
  std::vector<std::string> rec;
  std::vector<Cell> cells;
  if (ext == "csv") {
    CsvReader reader(cfg.filePath, csv_delimiter(cfg.delimiter));
    if (cfg.hasHeader) {
      if (reader.next(rec)) {
        on_header(rec);
      } else {
        on_header({});
      }
    } else {
      on_header({});
    }
    while (reader.next(rec)) {
      if (!on_row({rec, cells})) return;
    }
    return;
  }
  if (!is_workbook_extension(ext)) throw IoError("Unsupported file format");
  auto wb = open_workbook(cfg.filePath, ext);
  std::string sheet;
  if (cfg.sheetName) {
    sheet = *cfg.sheetName;
  } else {
    auto names = wb->sheet_names();
    if (names.empty()) throw IoError("Workbook is empty");
    sheet = names.front();
  }
  bool header_seen = !cfg.hasHeader;
  if (header_seen) on_header({});
  wb->read_rows(sheet, [&](std::vector<Cell>& row) {
    if (!header_seen) {
      header_seen = true;
      on_header(cell_texts(row));
      return true;
    }
    return on_row({rec, row});
  });
  if (!header_seen) on_header({});
}

// The first pass over a single-table request's file: its header (empty
// without one) and its number of rows. A CSV file's records are checked
// and counted by a scan of its bytes, which keeps no field.
std::uint64_t count_source(const ImportConfig& cfg, std::vector<std::string>& header) {
  if (file_extension(cfg.filePath) == "csv") {
    const char delimiter = csv_delimiter(cfg.delimiter);
    header.clear();
    if (cfg.hasHeader) {
      CsvReader reader(cfg.filePath, delimiter);
      if (!reader.next(header)) header.clear();
    }
    const std::uint64_t records = count_csv_records(cfg.filePath, delimiter);
    return cfg.hasHeader && records > 0 ? records - 1 : records;
  }
  std::uint64_t n = 0;
  read_source(
      cfg, [&](const std::vector<std::string>& h) { header = h; },
      [&](SourceRow) {
        ++n;
        return true;
      });
  return n;
}

// The import's target columns and the file position each reads.
struct Mapping {
  std::vector<std::string> columns;
  std::vector<std::size_t> positions;
  std::vector<std::string> sources;  // the source key of each column
  //! Per column: an empty field or cell goes in as NULL (`empty_is_null`),
  //! and whether any does (most imports have none: the rows' loop asks once).
  std::vector<char> empty_is_null;
  bool any_empty_is_null = false;
};

// A key names a header cell by the name `header_names` gives it, which is
// what the preview shows: two cells of one text are two keys.
Mapping resolve_mapping(const ImportConfig& cfg, const std::vector<std::string>& header) {
  Mapping m;
  const std::vector<std::string> names = header_names(header);
  auto position = [&](const std::string& key) -> std::optional<std::size_t> {
    if (cfg.hasHeader) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) return i;
      }
      return std::nullopt;
    }
    if (auto n = column_number_key(key)) return static_cast<std::size_t>(*n);
    return std::nullopt;
  };
  auto add = [&](const std::string& key, const std::string& target, std::size_t pos) {
    for (const auto& c : m.columns) {
      if (sql::ieq(c, target)) return;
    }
    m.columns.push_back(target);
    m.sources.push_back(key);
    m.positions.push_back(pos);
  };
  // The maps are unordered: the columns follow the file's order (a new
  // table gets its columns as the file has them), sources that read one
  // position by their key. No two keys that can name a file column share
  // a target (check_target_columns); one that names none gives its target
  // a column, after the others, unless a source that matches names it.
  struct Found {
    std::size_t pos;
    const std::string* key;
    const std::string* target;
  };
  std::vector<Found> found;
  for (const auto& [key, target] : cfg.columnMappings) {
    if (target.empty()) continue;
    if (auto pos = position(key)) found.push_back({*pos, &key, &target});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.pos < b.pos; });
  for (const auto& f : found) add(*f.key, *f.target, f.pos);
  for (const auto& [key, target] : cfg.columnMappings) {
    if (!target.empty() && !position(key)) add(key, target, SIZE_MAX);
  }
  return m;
}

// Adds the mapped cells of `row` to `batch` as its next row: a CSV field
// as its text, a sheet's cell as its value (an empty cell an empty text),
// NULL for a position the row lacks and for an empty field or cell where
// the mapping says so.
void add_mapped(db::RowBatch& batch, const SourceRow& row, const Mapping& m) {
  static const json::Value kEmptyText = "";
  static const json::Value kNull;
  const bool any_null_if_empty = m.any_empty_is_null;
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const std::size_t p = m.positions[i];
    const bool null_if_empty = any_null_if_empty && m.empty_is_null[i] != 0;
    if (p < row.fields.size()) {
      if (null_if_empty && row.fields[p].empty()) {
        batch.add_null();
      } else {
        batch.add_text(row.fields[p]);
      }
    } else if (p < row.cells.size()) {
      batch.add_value(cell_value(row.cells[p], null_if_empty ? kNull : kEmptyText));
    } else {
      batch.add_null();
    }
  }
  batch.end_row();
}

class Emitter {
 public:
  Emitter(const EmitFn& emit, const std::string& run_id) : emit_(emit), run_id_(run_id) {}
  void send(std::uint64_t current, std::uint64_t total, std::uint64_t ok, std::uint64_t errors, std::string message) {
    ImportProgress p;
    p.current = current;
    p.total = total;
    p.successCount = ok;
    p.errorCount = errors;
    p.isFinished = is_finished(current, total, message);
    p.message = std::move(message);
    p.logs = log.lines();
    try {
      emit_(progress_payload(p, run_id_, false));
    } catch (...) {
      // An event that cannot be delivered does not stop the run.
    }
  }
  void stage(std::string message) { send(0, 0, 0, 0, std::move(message)); }
  ImportLog log;

 private:
  const EmitFn& emit_;
  const std::string& run_id_;
};

// Whether the row-progress event follows row `k` (1-based) of `last`:
// after rows 1, 101, 201, … and after the last one.
bool progress_after(std::uint64_t k, std::uint64_t last) { return (k - 1) % 100 == 0 || k == last; }

// The batches of one table going in through the driver's batch stream.
// A batch is settled (its rows known inserted or failed) when the stream
// says so, which for a driver with a bulk path may be some batches later;
// then its rows are counted in order, each failure logged as its row is,
// and the row-progress events sent, each with the counts and the log as
// they stood after its row. Rows are
// numbered `first`, `first` + 1, … of `last` in the run or sheet;
// `current` counts on from `handled_before`, the rows of earlier sheets.
class TableInserter {
 public:
  TableInserter(DbDriver& driver, const std::string& table, const std::vector<std::string>& columns,
                const OptText& catalog, const OptText& schema, std::uint64_t last, std::uint64_t handled_before,
                std::uint64_t total, std::uint64_t& ok, std::uint64_t& errors, Emitter& ev, std::string prefix)
      : driver_(driver),
        table_(table),
        columns_(columns),
        catalog_(catalog),
        schema_(schema),
        last_(last),
        handled_before_(handled_before),
        total_(total),
        ok_(ok),
        errors_(errors),
        ev_(ev),
        prefix_(std::move(prefix)) {}

  //! Hands over `batch`, whose first row is row `first`; settles what the
  //! stream answers. A stream that cannot be opened or fails fails the rows
  //! it held, and the next batch opens a new one.
  void add(const db::RowBatch& batch, std::uint64_t first) {
    if (batch.empty()) return;
    pending_.push_back({first, batch.size()});
    try {
      if (!stream_) stream_ = driver_.open_batch_stream(table_, columns_, catalog_, schema_, OpContext{});
      settle(stream_->add(batch));
    } catch (const std::exception& e) {
      fail_pending(message_of(e));
    }
  }

  //! Settles every batch still held.
  void finish() {
    if (!stream_) return;
    try {
      settle(stream_->finish());
    } catch (const std::exception& e) {
      fail_pending(message_of(e));
    }
    stream_.reset();
  }

 private:
  struct Pending {
    std::uint64_t first;
    std::size_t rows;
  };

  void settle(const std::vector<db::BatchOutcome>& outcomes) {
    for (const auto& out : outcomes) {
      if (pending_.empty()) break;
      const Pending p = pending_.front();
      pending_.pop_front();
      report(p, out);
    }
  }

  void fail_pending(const std::string& text) {
    stream_.reset();
    while (!pending_.empty()) {
      const Pending p = pending_.front();
      pending_.pop_front();
      db::BatchOutcome out;
      for (std::size_t i = 0; i < p.rows; ++i) out.failures.push_back({i, text});
      report(p, out);
    }
  }

  // Each row's failure is logged as it is counted, so an event's log holds
  // what happened up to its counts and nothing of the rows after them.
  void report(const Pending& p, const db::BatchOutcome& out) {
    auto failure = out.failures.begin();
    for (std::size_t i = 0; i < p.rows; ++i) {
      if (failure != out.failures.end() && failure->index == i) {
        ev_.log.add(prefix_ + "Row " + std::to_string(p.first + i) + " Error: " + failure->message);
        ++errors_;
        ++failure;
      } else {
        ++ok_;
      }
      const std::uint64_t k = p.first + i;
      if (progress_after(k, last_)) ev_.send(handled_before_ + k, total_, ok_, errors_, "Importing...");
    }
  }

  DbDriver& driver_;
  const std::string& table_;
  const std::vector<std::string>& columns_;
  const OptText& catalog_;
  const OptText& schema_;
  std::uint64_t last_, handled_before_, total_;
  std::uint64_t& ok_;
  std::uint64_t& errors_;
  Emitter& ev_;
  std::string prefix_;
  std::unique_ptr<db::BatchStream> stream_;
  std::deque<Pending> pending_;
};

// The batches of one run, read on a thread of their own while this one
// inserts: `produce` (on the reading thread) fills batches and hands each
// over with `put`, which answers false once the run no longer wants rows;
// `consume` (on this thread) gets them in order. At most one batch is read
// ahead of the one being inserted, and the two batches' memory is reused.
// An error of the reading thread is thrown here once the batches read
// before it are consumed.
using PutFn = std::function<bool(db::RowBatch*&)>;
void pipelined(const std::vector<std::string>& columns,
               const std::function<void(db::RowBatch*&, const PutFn&)>& produce,
               const std::function<void(db::RowBatch&)>& consume) {
  db::RowBatch a, b;
  a.columns = b.columns = columns;
  std::mutex mu;
  std::condition_variable cv;
  db::RowBatch* full = nullptr;  // read, not yet taken
  db::RowBatch* spare = &b;      // emptied, for the reader
  bool done = false, stop = false;
  std::exception_ptr error;
  const PutFn put = [&](db::RowBatch*& batch) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return full == nullptr || stop; });
    if (stop) return false;
    full = std::exchange(batch, nullptr);
    cv.notify_all();
    cv.wait(lock, [&] { return spare != nullptr || stop; });
    if (stop) return false;
    batch = std::exchange(spare, nullptr);
    return true;
  };
  std::thread reader([&] {
    db::RowBatch* batch = &a;
    try {
      produce(batch, put);
      if (batch && !batch->empty()) put(batch);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  auto finish = [&] {
    {
      std::lock_guard lock(mu);
      stop = true;
      cv.notify_all();
    }
    reader.join();
  };
  try {
    for (;;) {
      db::RowBatch* batch = nullptr;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return full != nullptr || done; });
        if (!full) break;
        batch = std::exchange(full, nullptr);
        cv.notify_all();
      }
      consume(*batch);
      batch->clear();
      std::lock_guard lock(mu);
      spare = batch;
      cv.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (error) std::rethrow_exception(error);
}

}  // namespace

void import_data(DbDriver& driver, const ImportConfig& cfg, const std::string& run_id, const EmitFn& emit) {
  Emitter ev(emit, run_id);
  const std::string& t = cfg.targetTable;
  ev.log.add("Starting import to table: " + t);
  ev.stage("Initializing...");
  check_import_request(cfg);

  // First pass: the whole file is checked and counted before the table is
  // touched, so a bad file leaves the database as it was.
  ev.log.add("Parsing source file...");
  if (file_extension(cfg.filePath) == "xls") ev.log.add(kXlsLimits);
  ev.stage("Parsing file...");
  std::vector<std::string> header;
  const std::uint64_t n = count_source(cfg, header);
  Mapping m = resolve_mapping(cfg, header);

  ev.log.add("Checking if table `" + t + "` exists...");
  ev.stage("Checking table...");
  // The target's columns as the run fills them: which take an empty field
  // as NULL (a driver that speaks no SQL has no column types to say so).
  TableDefinition target;
  if (driver.table_exists(t, cfg.catalog, cfg.schema, OpContext{})) {
    ev.log.add("Target table `" + t + "` already exists.");
    if (driver.sql_dialect()) {
      try {
        target = driver.get_table_definition(t, cfg.catalog, cfg.schema, OpContext{});
      } catch (const std::exception&) {
        // Without the columns every empty field stays an empty text.
      }
    }
  } else {
    ev.log.add("Table `" + t + "` not found. Preparing to create it...");
    ev.stage("Creating table...");
    if (m.columns.empty()) {
      ev.log.add("Error: No columns mapped for table creation");
      ev.stage("Error");
      throw IoError("No columns mapped for table creation");
    }
    TableDefinition def;
    def.name = t;
    def.catalog = cfg.catalog;
    def.schema = cfg.schema;
    for (std::size_t i = 0; i < m.columns.size(); ++i) {
      TableColumn c;
      c.name = m.columns[i];
      auto it = cfg.columnTypes.find(m.sources[i]);
      c.dataType = it == cfg.columnTypes.end() || it->second.empty() ? "TEXT" : it->second;
      c.isNullable = true;
      def.columns.push_back(std::move(c));
    }
    bool generated = false;
    try {
      std::string sql = driver.generate_table_sql(std::nullopt, def, OpContext{});
      ev.log.add("Generated Create SQL: " + sql);
      ev.stage("Executing SQL...");
      generated = true;
    } catch (const std::exception& e) {
      ev.log.add("SQL Generation Error: " + message_of(e));
    }
    try {
      driver.create_table(def, OpContext{});
    } catch (const std::exception& e) {
      std::string text = "Failed to create table: " + message_of(e);
      ev.log.add(text);
      ev.stage("Error");
      throw IoError(text);
    }
    ev.log.add(generated ? "Table created successfully." : "Table created successfully (via fallback).");
    ev.stage("Table ready");
    if (driver.sql_dialect()) target = std::move(def);
  }
  const std::vector<bool> nulls = empty_is_null(target, m.columns);
  m.empty_is_null.assign(nulls.begin(), nulls.end());
  m.any_empty_is_null = std::find(nulls.begin(), nulls.end(), true) != nulls.end();

  ev.log.add("Importing " + std::to_string(n) + " rows...");
  ev.send(0, n, 0, 0, "Starting...");
  std::uint64_t ok = 0, errors = 0, k = 0, inserted_upto = 0;
  TableInserter inserter(driver, t, m.columns, cfg.catalog, cfg.schema, n, 0, n, ok, errors, ev, "");
  // A read error ends the run once the rows read before it are settled.
  struct Finish {
    TableInserter& inserter;
    ~Finish() { inserter.finish(); }
  };
  {
    Finish finish{inserter};
    pipelined(
        m.columns,
        [&](db::RowBatch*& batch, const PutFn& put) {
          read_source(
              cfg, [](const std::vector<std::string>&) {},
              [&](SourceRow row) {
                // The file may have grown since it was counted; what was
                // counted is what this run imports.
                if (k >= n) return false;
                add_mapped(*batch, row, m);
                ++k;
                if (batch->size() >= kImportBatchRows || batch->text_bytes() >= kImportBatchBytes) return put(batch);
                return true;
              });
        },
        [&](db::RowBatch& batch) {
          const std::uint64_t first = inserted_upto + 1;
          inserted_upto += batch.size();
          inserter.add(batch, first);
        });
  }
  // Rows counted but gone from the file by now count as failed.
  if (k < n) {
    errors += n - k;
    ev.log.add("Error: the file changed while it was imported; " + std::to_string(n - k) + " rows were not read");
  }
  ev.log.add("Import finished. Success: " + std::to_string(ok) + ", Errors: " + std::to_string(errors));
  ev.send(n, n, ok, errors, "Finished");
}

namespace {

struct SheetPlan {
  std::string sheet;
  std::string table;
  std::vector<std::string> columns;  // the header names, or col_0 … col_{w-1}
  std::uint64_t rows = 0;
};

std::vector<std::string> numbered_columns(std::size_t width) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < width; ++i) names.push_back("col_" + std::to_string(i));
  return names;
}

// Unique names in first-seen order, for a table definition.
std::vector<std::string> unique_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    bool seen = false;
    for (const auto& o : out) seen = seen || o == n;
    if (!seen) out.push_back(n);
  }
  return out;
}

}  // namespace

void import_multi_sheet(DbDriver& driver, const MultiSheetImportConfig& cfg, const std::string& run_id,
                        const EmitFn& emit) {
  Emitter ev(emit, run_id);
  check_import_request(cfg);
  std::string ext = file_extension(cfg.filePath);
  auto wb = open_workbook(cfg.filePath, ext);
  if (ext == "xls") ev.log.add(kXlsLimits);

  // First pass: which sheets can be read, their columns and row counts.
  std::vector<SheetPlan> plans;
  std::uint64_t total = 0;
  for (const auto& mapping : cfg.sheetMappings) {
    SheetPlan plan{mapping.sheetName, mapping.targetTable, {}, 0};
    std::size_t width = 0;
    bool first = true;
    try {
      wb->read_rows(mapping.sheetName, [&](std::vector<Cell>& cells) {
        if (first && cfg.hasHeader) {
          plan.columns = header_names(cell_texts(cells));
        } else {
          ++plan.rows;
          width = std::max(width, cells.size());
        }
        first = false;
        return true;
      });
    } catch (const std::exception& e) {
      ev.log.add("Cannot read sheet '" + mapping.sheetName + "': " + message_of(e));
      continue;
    }
    if (!cfg.hasHeader) plan.columns = numbered_columns(width);
    ev.log.add("Read sheet '" + mapping.sheetName + "': " + std::to_string(plan.rows) + " rows");
    total += plan.rows;
    plans.push_back(std::move(plan));
  }

  ev.log.add("Multi-sheet import: " + std::to_string(plans.size()) + " sheets, " + std::to_string(total) +
             " total rows");
  std::uint64_t current = 0, ok = 0, errors = 0;
  ev.send(0, total, 0, 0, "Starting...");
  for (const auto& plan : plans) {
    const std::string& t = plan.table;
    ev.log.add("--- Importing into '" + t + "'");
    ev.send(current, total, ok, errors, "Table: " + t);
    if (!driver.table_exists(t, cfg.catalog, cfg.schema, OpContext{})) {
      if (plan.columns.empty()) {
        ev.log.add("Error creating '" + t + "': the sheet has no columns");
        errors += plan.rows;
        current += plan.rows;
        ev.send(current, total, ok, errors, "Importing...");
        continue;
      }
      ev.log.add("Creating table '" + t + "'...");
      TableDefinition def;
      def.name = t;
      def.catalog = cfg.catalog;
      def.schema = cfg.schema;
      for (const auto& name : unique_names(plan.columns)) {
        TableColumn c;
        c.name = name;
        c.dataType = "TEXT";
        c.isNullable = true;
        def.columns.push_back(std::move(c));
      }
      try {
        driver.create_table(def, OpContext{});
        ev.log.add("Table '" + t + "' created.");
      } catch (const std::exception& e) {
        // The sheet's rows cannot go anywhere: they are failed rows, not
        // silently dropped ones.
        ev.log.add("Error creating '" + t + "': " + message_of(e));
        errors += plan.rows;
        current += plan.rows;
        ev.send(current, total, ok, errors, "Importing...");
        continue;
      }
    }
    // Second pass over this sheet: the rows, in batches.
    db::RowBatch batch;
    batch.columns = unique_names(plan.columns);
    std::vector<std::size_t> source(batch.columns.size(), SIZE_MAX);
    for (std::size_t i = 0; i < plan.columns.size(); ++i) {
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        if (batch.columns[c] == plan.columns[i]) source[c] = i;
      }
    }
    std::uint64_t k = 0;
    bool first = true;
    const std::uint64_t sheet_start = current;
    TableInserter inserter(driver, t, batch.columns, cfg.catalog, cfg.schema, plan.rows, sheet_start, total, ok, errors,
                           ev, "[" + t + "] ");
    auto drain = [&] {
      std::uint64_t before = batch.size();
      inserter.add(batch, k - before + 1);
      batch.clear();
      current += before;
    };
    static const json::Value kNull;
    try {
      wb->read_rows(plan.sheet, [&](std::vector<Cell>& cells) {
        if (first && cfg.hasHeader) {
          first = false;
          return true;
        }
        first = false;
        if (k >= plan.rows) return false;
        for (auto s : source) {
          if (s < cells.size()) {
            batch.add_value(cell_value(cells[s], kNull));
          } else {
            batch.add_null();
          }
        }
        batch.end_row();
        ++k;
        if (batch.size() >= kImportBatchRows) drain();
        return true;
      });
    } catch (const std::exception& e) {
      ev.log.add("Cannot read sheet '" + plan.sheet + "': " + message_of(e));
    }
    if (!batch.empty()) drain();
    inserter.finish();
    if (k < plan.rows) {
      errors += plan.rows - k;
      current += plan.rows - k;
    }
    ev.log.add("'" + t + "' done.");
  }
  ev.log.add("Import finished. Success: " + std::to_string(ok) + ", Errors: " + std::to_string(errors));
  ev.send(total, total, ok, errors, "Finished");
}

}  // namespace tw::io
