// Connecting, the clients of a connection, running statements and the two
// listings; see sqlserver_driver.hpp.
#include "db/sqlserver/sqlserver_driver.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "db/common/key_lookup.hpp"
#include "db/common/row_writer.hpp"
#include "db/common/timer.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/catalog_sql.hpp"
#include "db/sqlserver/decode.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/register.hpp"

namespace tw::sqlserver {
namespace {

// Collects a batch's result sets, each with its own columns: the first
// becomes the result, the others its `moreResults`.
class RowSink : public ResultSink {
 public:
  void columns(const std::vector<ColumnMeta>& meta) override {
    types_.clear();
    logged_.assign(meta.size(), false);
    std::vector<std::string> names, types;
    for (const auto& m : meta) {
      names.push_back(m.name);
      types.push_back(type_name(m.server_type, m.server_size));
      types_.push_back(m.client_type);
    }
    writers_.push_back(std::make_unique<db::RowWriter>(names, std::move(types)));
  }

  void row(DBPROCESS* dbproc) override {
    db::RowWriter& w = *writers_.back();
    w.add_row([&](std::string& out, std::size_t i) {
      if (!append_cell(out, dbproc, static_cast<int>(i) + 1, types_[i], error_) && !logged_[i]) {
        logged_[i] = true;  // once per column: a million bad cells are one fault
        spdlog::error("Failed to decode SQL Server column '{}': {}", w.column_name(i), error_);
      }
    });
    ++rows_;
  }

  std::size_t row_count() const { return rows_; }
  bool has_columns() const { return !writers_.empty(); }

  //! Moves the first set's columns, types and rows into `out`, and every
  //! later set into `out.moreResults`.
  void finish(QueryResult& out) {
    if (writers_.empty()) return;
    writers_.front()->finish(out);
    if (writers_.size() == 1) return;
    out.moreResults.emplace();
    for (std::size_t i = 1; i < writers_.size(); ++i) writers_[i]->finish(out.moreResults->emplace_back());
  }

 private:
  std::vector<int> types_;  // db-lib's type of each column of the current set
  std::vector<bool> logged_;
  std::vector<std::unique_ptr<db::RowWriter>> writers_;
  std::string error_;
  std::size_t rows_ = 0;
};

// Hands the rows of a batch's result set to a `db::RowSink` while they are
// read. A second set (a batch of two SELECTs, a procedure that selects
// twice) is refused as it begins, which ends the batch: the sink holds one
// result, and the first without the others would look whole. A failure of
// the sink is kept and the rows after it are read off unwritten, so the
// client stays in step; `finish` then throws it.
class StreamSink : public ResultSink {
 public:
  explicit StreamSink(db::RowSink& sink) : sink_(sink) {}

  void columns(const std::vector<ColumnMeta>& meta) override {
    ++sets_;
    if (sets_ != 1) throw DbError(std::string(db::kSecondResultSet));
    std::vector<std::string> names, types;
    for (const auto& m : meta) {
      names.push_back(m.name);
      types.push_back(type_name(m.server_type, m.server_size));
      types_.push_back(m.client_type);
    }
    writer_.emplace(names, std::move(types), &sink_);
  }

  void row(DBPROCESS* dbproc) override {
    if (sets_ != 1 || failure_) return;
    try {
      writer_->add_row(
          [&](auto& out, std::size_t i) { append_cell(out, dbproc, static_cast<int>(i) + 1, types_[i], error_); });
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  //! Hands on the rows still held; throws the sink's failure, if any.
  void finish() {
    if (writer_ && !failure_) {
      try {
        QueryResult done;
        writer_->finish(done);
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  db::RowSink& sink_;
  std::vector<int> types_;
  std::string error_;
  std::optional<db::RowWriter> writer_;
  int sets_ = 0;
  std::exception_ptr failure_;
};

bool starts_with_use(const std::string& upper) { return upper.rfind("USE ", 0) == 0; }

}  // namespace

std::shared_ptr<Channel> make_channel(const LoginOptions& options, std::unique_ptr<Client> first) {
  // The flag the channel's clients check: closing the channel stops the
  // running batch instead of waiting for its end.
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  kit::SessionHooks<Client> hooks;
  hooks.open = [options, stopping] {
    auto client = Client::open(options);
    client->set_stop_flag(stopping.get());
    return client;
  };
  hooks.usable = [](const Client& c) { return c.alive(); };
  hooks.stop = [stopping](Client&) -> std::function<void()> {
    stopping->store(true);
    return {};
  };
  hooks.closed_text = std::string(kConnectionClosed);
  if (first) first->set_stop_flag(stopping.get());
  return std::make_shared<Channel>(std::move(hooks), std::move(first));
}

SqlServerDriver::SqlServerDriver(LoginOptions options, std::optional<std::string> database,
                                 std::unique_ptr<Client> client)
    : options_(std::move(options)),
      database_(std::move(database)),
      shared_(make_channel(options_, std::move(client))),
      tabs_(std::make_unique<kit::SessionMap<Channel>>(kit::kMaxSessions,
                                                       [options = options_] { return make_channel(options); })) {}

SqlServerDriver::~SqlServerDriver() { disconnect(); }

DriverCapabilities SqlServerDriver::capabilities() const {
  DriverCapabilities c;
  c.schemas = true;
  c.columnOrder = false;  // ADD appends; no statement places or moves a column
  return c;
}

std::shared_ptr<SqlServerDriver> SqlServerDriver::open(const ConnectionConfig& config) {
  LoginOptions options = login_options(config);
  auto client = Client::open(options);
  return std::make_shared<SqlServerDriver>(std::move(options), config.database, std::move(client));
}

Channel::Use SqlServerDriver::enter(const OpContext& op) {
  if (closed_) throw DbError(std::string(kConnectionClosed));
  if (op.session_key) return tabs_->get(*op.session_key)->enter(op.cancel);
  return shared_->enter(op.cancel);
}

std::uint64_t SqlServerDriver::run_statement(Channel::Use& use, const std::string& sql, const OpContext& op) {
  return use->run(sql, nullptr, op.cancel);
}

json::RawJsonArray SqlServerDriver::read_rows(Channel::Use& use, const std::string& sql, const OpContext& op) {
  RowSink sink;
  use->run(sql, &sink, op.cancel);
  QueryResult out;
  sink.finish(out);
  return std::move(out.rows);
}

void SqlServerDriver::release_session(std::string_view session_key) noexcept { tabs_->release(session_key); }

void SqlServerDriver::disconnect() noexcept {
  closed_ = true;
  tabs_->close();
  shared_->close();
}

std::vector<std::string> SqlServerDriver::lookup_names(std::string_view query, const std::string& table,
                                                       const OptText& schema, const OpContext& op) {
  const std::string sql = "DECLARE @p1 NVARCHAR(4000) = N'" + escape_quotes(table) + "', @p2 NVARCHAR(4000) = N'" +
                          escape_quotes(schema ? *schema : std::string("dbo")) + "'; " + std::string(query);
  try {
    RowSink sink;
    {
      auto use = enter(op);
      use->run(sql, &sink, op.cancel);
    }
    QueryResult r;
    sink.finish(r);
    std::vector<std::string> out;
    for (const auto& row : json::parse(r.rows.joined())) {
      if (row.is_object() && !row.empty() && row.begin().value().is_string())
        out.push_back(row.begin().value().get<std::string>());
    }
    return out;
  } catch (const DbError&) {
    return {};
  }
}

QueryResult SqlServerDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                           const OpContext& op) {
  sql::StatementInfo info = sql::analyze_statement(query, std::move(table_name));
  db::OpTimer timer;
  RowSink sink;
  QueryResult result;
  {
    auto use = enter(op);
    // A schema is not a database: without a database the statement runs
    // in the saved connection's database, or wherever the session is.
    auto target = sql::first_non_empty(database, std::nullopt, database_);
    if (target && !starts_with_use(info.upper_text)) {
      try {
        use->run("USE " + quote_ident(*target) + ";", nullptr, op.cancel);
      } catch (const DbError& e) {
        throw DbError("Failed to switch database context to `" + *target + "`: " + e.message());
      }
    }
    result.affectedRows = use->run(query, &sink, op.cancel);
  }
  const bool no_rows = sink.row_count() == 0;
  const bool had_columns = sink.has_columns();
  sink.finish(result);
  if (info.table_name) {
    result.primaryKeys = lookup_names(kPrimaryKeysQuery, *info.table_name, schema, op);
    if (no_rows && !had_columns) {
      result.columns = lookup_names(kColumnNamesQuery, *info.table_name, schema, op);
      result.columnTypes.assign(result.columns.size(), "TEXT");
    }
  }
  result.tableName = info.table_name;
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

void SqlServerDriver::stream_query(std::string_view query, OptText, OptText database, OptText, db::RowSink& sink,
                                   const OpContext& op) {
  sql::StatementInfo info = sql::analyze_statement(query, std::nullopt);
  StreamSink rows(sink);
  {
    auto use = enter(op);
    auto target = sql::first_non_empty(database, std::nullopt, database_);
    if (target && !starts_with_use(info.upper_text)) {
      try {
        use->run("USE " + quote_ident(*target) + ";", nullptr, op.cancel);
      } catch (const DbError& e) {
        throw DbError("Failed to switch database context to `" + *target + "`: " + e.message());
      }
    }
    use->run(query, &rows, op.cancel);
  }
  rows.finish();
  // Cancelled once every row had come: the command has answered that the
  // work stopped, so the rows must not count as the result.
  if (op.cancel.cancelled()) throw DbError(std::string(Client::kCancelled));
}

QueryResult SqlServerDriver::get_table_list(OptText, OptText, const OpContext& op) {
  return execute_query(kTableListQuery, std::nullopt, std::nullopt, std::nullopt, op);
}

QueryResult SqlServerDriver::get_routine_list(OptText, OptText, const OpContext& op) {
  return execute_query(kRoutineListQuery, std::nullopt, std::nullopt, std::nullopt, op);
}

}  // namespace tw::sqlserver

extern "C" void tarnwick_sqlserver_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) {
  out = tw::OpenedDriver{tw::sqlserver::SqlServerDriver::open(config), "Unknown"};
}
