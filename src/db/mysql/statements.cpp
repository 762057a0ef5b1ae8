// The statements of ours that bind their values: prepared over the binary
// protocol with one value per placeholder, or run once with arrays of
// values (MariaDB's bulk operations); see connection.hpp.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/mysql/connection.hpp"

namespace tw::mysql {

namespace {

// The library's binds of `params`, in order. Value-initialised, never
// memset: an empty vector has no storage to clear (a memset of its null
// data pointer is undefined even for zero bytes). The binds point into
// `params`, which must outlive them.
std::vector<MYSQL_BIND> bind_params(const std::vector<Param>& params) {
  std::vector<MYSQL_BIND> binds(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    MYSQL_BIND& b = binds[i];
    switch (p.kind) {
      case Param::Null:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Param::Text:
      case Param::Bytes:
        b.buffer_type = p.kind == Param::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(p.text.data());
        b.buffer_length = static_cast<unsigned long>(p.text.size());
        break;
      case Param::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<std::int64_t*>(&p.integer);
        b.is_unsigned = p.is_unsigned ? 1 : 0;
        break;
    }
  }
  return binds;
}

}  // namespace

std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> Connection::prepare_bound(std::string_view sql,
                                                                                const std::vector<Param>& params) {
  check_statement(sql);
  touch();
  std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> handle(mysql_stmt_init(m_), &mysql_stmt_close);
  MYSQL_STMT* st = handle.get();
  if (!st) throw failure();
  if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw stmt_failure(st);
  // The binds point into `params`; the library copies them when it runs.
  std::vector<MYSQL_BIND> binds = bind_params(params);
  if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) throw stmt_failure(st);
  return handle;
}

std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> Connection::run_prepared(std::string_view sql,
                                                                               const std::vector<Param>& params) {
  auto handle = prepare_bound(sql, params);
  if (mysql_stmt_execute(handle.get()) != 0) throw stmt_failure(handle.get());
  return handle;
}

Rows Connection::query(std::string_view sql, const std::vector<Param>& params) {
  auto handle = run_prepared(sql, params);
  MYSQL_STMT* st = handle.get();

  Rows out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) {
    if (mysql_stmt_errno(st)) throw stmt_failure(st);
    return out;  // a statement without result set
  }
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  for (unsigned i = 0; i < n; ++i) out.columns.push_back(column_meta(fields[i]));
  mysql_free_result(meta);

  // Every column is fetched as a string: the library writes numbers, dates
  // and times in the same text form as the text protocol, so one decoder
  // serves both. Lengths are learned per row, then each cell is fetched.
  std::vector<MYSQL_BIND> res(n);  // value-initialised: every field zero
  std::vector<unsigned long> lengths(n, 0);
  std::vector<my_bool> is_null(n, 0), error(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = nullptr;
    res[i].buffer_length = 0;
    res[i].length = &lengths[i];
    res[i].is_null = &is_null[i];
    res[i].error = &error[i];
  }
  if (n && mysql_stmt_bind_result(st, res.data())) throw stmt_failure(st);
  if (mysql_stmt_store_result(st) != 0) throw stmt_failure(st);
  for (;;) {
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) throw stmt_failure(st);
    auto& cells = out.cells.emplace_back();
    cells.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (is_null[i]) {
        cells.emplace_back(std::nullopt);
        continue;
      }
      std::string v(lengths[i], '\0');
      if (lengths[i] > 0) {
        MYSQL_BIND b{};
        unsigned long got = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = v.data();
        b.buffer_length = lengths[i];
        b.length = &got;
        if (mysql_stmt_fetch_column(st, &b, i, 0) != 0) throw stmt_failure(st);
        v.resize(std::min<unsigned long>(got, lengths[i]));
      }
      cells.emplace_back(std::move(v));
    }
  }
  return out;
}

std::uint64_t Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  auto handle = run_prepared(sql, params);
  MYSQL_STMT* st = handle.get();
  auto affected = mysql_stmt_affected_rows(st);
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(st)) {
    mysql_free_result(meta);
    mysql_stmt_store_result(st);
  }
  return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(affected);
}

bool Connection::bulk_capable() const {
  unsigned long caps = 0, extended = 0;
  if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) != 0) return false;
  if (caps & CLIENT_MYSQL) return false;  // a MySQL server: no extended capabilities
  if (mariadb_get_infov(m_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0) return false;
  return (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

ArrayStatement::ArrayStatement(Connection& conn, std::string_view sql) : conn_(conn) {
  conn_.check_statement(sql);
  conn_.touch();
  st_ = mysql_stmt_init(conn_.handle());
  if (!st_) throw conn_.failure();
  if (mysql_stmt_prepare(st_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    MysqlError e = conn_.stmt_failure(st_);
    mysql_stmt_close(st_);
    throw e;
  }
}

ArrayStatement::~ArrayStatement() { mysql_stmt_close(st_); }

void ArrayStatement::run(const std::vector<ParamArray>& params, std::size_t rows) {
  if (rows == 0) return;
  if (params.size() != mysql_stmt_param_count(st_)) throw MysqlError(0, "the values do not match the statement");
  // Column-wise binding: for a text, `buffer` is the array of the rows'
  // pointers and `length` the array of their lengths; for an integer it is
  // the array of the values themselves.
  std::vector<MYSQL_BIND> binds(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamArray& p = params[i];
    MYSQL_BIND& b = binds[i];
    b.buffer_type = p.type;
    b.u.indicator = const_cast<char*>(p.indicators.data());
    if (p.type == MYSQL_TYPE_LONGLONG) {
      b.buffer = const_cast<std::int64_t*>(p.integers.data());
    } else {
      b.buffer = const_cast<const char**>(p.data.data());
      b.length = const_cast<unsigned long*>(p.lengths.data());
    }
  }
  unsigned int size = static_cast<unsigned int>(rows);
  conn_.touch();
  if (mysql_stmt_attr_set(st_, STMT_ATTR_ARRAY_SIZE, &size) != 0) throw conn_.stmt_failure(st_);
  if (mysql_stmt_bind_param(st_, binds.data()) != 0) throw conn_.stmt_failure(st_);
  if (mysql_stmt_execute(st_) != 0) throw conn_.stmt_failure(st_);
}

}  // namespace tw::mysql
