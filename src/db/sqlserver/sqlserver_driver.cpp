// Connecting, the clients of a connection, running statements and the two
// listings; see sqlserver_driver.hpp.
#include "db/sqlserver/sqlserver_driver.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "db/common/row_writer.hpp"
#include "db/common/statement_run.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/catalog_sql.hpp"
#include "db/sqlserver/decode.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/register.hpp"

namespace tw::sqlserver {
namespace {

// Collects a batch's result sets, each with its own columns: the first
// becomes the result, the others its `moreResults`.
class ResultCollector : public ResultSink {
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

// The first column of each row of one catalog look-up of (table, schema),
// as text, run on `use`. Throws `DbError`.
std::vector<std::string> names_of(Session::Use& use, std::string_view query, const std::string& table,
                                  const OptText& schema, const CancelToken& cancel) {
  const std::string sql = "DECLARE @p1 NVARCHAR(4000) = N'" + escape_quotes(table) + "', @p2 NVARCHAR(4000) = N'" +
                          escape_quotes(schema ? *schema : std::string("dbo")) + "'; " + std::string(query);
  ResultCollector sink;
  use->run(sql, &sink, cancel);
  QueryResult r;
  sink.finish(r);
  std::vector<std::string> out;
  for (const auto& row : json::parse(r.rows.joined())) {
    if (row.is_object() && !row.empty() && row.begin().value().is_string())
      out.push_back(row.begin().value().get<std::string>());
  }
  return out;
}

}  // namespace

std::shared_ptr<Session> make_session(const LoginOptions& options, std::unique_ptr<Client> first) {
  // The flag the session's clients check: closing the session stops the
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
  return std::make_shared<Session>(std::move(hooks), std::move(first));
}

SqlServerDriver::SqlServerDriver(LoginOptions options, std::optional<std::string> database,
                                 std::unique_ptr<Client> client)
    : options_(std::move(options)),
      database_(std::move(database)),
      shared_(make_session(options_, std::move(client))),
      tabs_(std::make_unique<kit::SessionMap<Session>>(kit::kMaxSessions,
                                                       [options = options_] { return make_session(options); })) {}

SqlServerDriver::~SqlServerDriver() { disconnect(); }

DriverCapabilities SqlServerDriver::capabilities() const {
  DriverCapabilities c;
  c.columnOrder = false;  // ADD appends; no statement places or moves a column
  return c;
}

std::shared_ptr<SqlServerDriver> SqlServerDriver::open(const ConnectionConfig& config) {
  LoginOptions options = login_options(config);
  auto client = Client::open(options);
  return std::make_shared<SqlServerDriver>(std::move(options), config.database, std::move(client));
}

Session::Use SqlServerDriver::enter(const OpContext& op) {
  if (closed_) throw DbError(std::string(kConnectionClosed));
  if (op.session_key) return tabs_->get(*op.session_key)->enter(op.cancel);
  return shared_->enter(op.cancel);
}

std::uint64_t SqlServerDriver::run_statement(Session::Use& use, const std::string& sql, const OpContext& op) {
  return use->run(sql, nullptr, op.cancel);
}

json::RawJsonArray SqlServerDriver::read_rows(Session::Use& use, const std::string& sql, const OpContext& op) {
  ResultCollector sink;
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

// The parts of a statement run that are SQL Server's
// (db/common/statement_run.hpp). The client stops a cancelled batch itself
// (client.hpp), so the run's cancel scope only refuses to start one.
struct SqlServerDriver::StatementRun : kit::SqlRun {
  SqlServerDriver& driver;
  std::string_view query;
  OptText schema;
  // A schema is not a database: without a database the statement runs in
  // the saved connection's database, or wherever the session is.
  OptText target;
  CancelToken token;  // the task's, for our own statements around the user's

  StatementRun(SqlServerDriver& d, std::string_view q, const OptText& database, OptText s, const OpContext& op)
      : driver(d),
        query(q),
        schema(std::move(s)),
        target(sql::first_non_empty(database, std::nullopt, d.database_)),
        token(op.cancel) {}

  Session::Use borrow(const OpContext& op) { return driver.enter(op); }
  void enter(Session::Use& use, const sql::StatementInfo& info) {
    if (!target || starts_with_use(info.upper_text)) return;
    try {
      use->run("USE " + quote_ident(*target) + ";", nullptr, token);
    } catch (const DbError& e) {
      throw with_prefix(e, kit::switch_failure_prefix("database", *target));
    }
  }
  kit::CancelScope cancel(Session::Use&, const CancelToken& token) { return kit::CancelScope(token, {}); }
  std::vector<std::string> keys(Session::Use& use, const std::string& table) {
    return names_of(use, kPrimaryKeysQuery, table, schema, token);
  }

  // A statement on one table whose batch described no columns still names
  // them, from the catalog, so the grid can show its empty table; what the
  // batch changed is still its count. A batch that answered rows counts
  // none, as every driver's row result does, also when a later statement
  // of it changed rows.
  kit::Ran statement(Session::Use& use, const sql::StatementInfo& info, QueryResult& out, const CancelToken& cancel) {
    ResultCollector sink;
    kit::Ran ran;
    ran.affected = use->run(query, &sink, cancel);
    const bool had_columns = sink.has_columns();
    const bool no_rows = sink.row_count() == 0;
    sink.finish(out);
    if (info.table_name && no_rows && !had_columns) {
      try {
        out.columns = names_of(use, kColumnNamesQuery, *info.table_name, schema, cancel);
      } catch (const DbError&) {
        out.columns.clear();
      }
      out.columnTypes.assign(out.columns.size(), "TEXT");
    }
    ran.rows = had_columns;
    ran.table_columns = !had_columns && info.table_name.has_value();
    return ran;
  }

  void stream(Session::Use& use, const sql::StatementInfo&, db::RowSink& sink, const CancelToken& cancel) {
    StreamSink rows(sink);
    use->run(query, &rows, cancel);
    rows.finish();
  }
};

QueryResult SqlServerDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                           const OpContext& op) {
  StatementRun run(*this, query, database, std::move(schema), op);
  return kit::execute_statement(run, query, std::move(table_name), op);
}

void SqlServerDriver::stream_query(std::string_view query, OptText, OptText database, OptText, db::RowSink& sink,
                                   const OpContext& op) {
  StatementRun run(*this, query, database, std::nullopt, op);
  kit::stream_statement(run, query, std::nullopt, sink, op);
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
