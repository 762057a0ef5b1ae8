// The guarded local-infile handler and the loads it serves; see
// local_infile.hpp.
#include "db/mysql/local_infile.hpp"

#include <algorithm>
#include <cstring>

namespace tw::mysql {
namespace {

// The stream one load serves: armed on the loading thread for the span of
// its statement, for one connection. The library calls the handler on the
// thread that runs the statement, so a thread-local holds it.
struct ArmedLoad {
  MYSQL* conn = nullptr;
  const LoadSource* source = nullptr;
  std::string buffer;
  std::size_t pos = 0;
  bool more = true;
  bool failed = false;
  std::string error;
};

thread_local ArmedLoad* armed = nullptr;

// `userdata` is the connection the handler was installed on.
int infile_init(void** ptr, const char* /*file name the server chose: never read*/, void* userdata) {
  ArmedLoad* load = armed;
  if (!load || load->conn != static_cast<MYSQL*>(userdata) || !load->source) {
    *ptr = nullptr;
    return 1;
  }
  *ptr = load;
  return 0;
}

int infile_read(void* ptr, char* buf, unsigned int len) {
  auto* load = static_cast<ArmedLoad*>(ptr);
  if (!load) return -1;
  try {
    while (load->buffer.size() - load->pos < len && load->more) {
      if (load->pos > 0) {
        load->buffer.erase(0, load->pos);
        load->pos = 0;
      }
      load->more = (*load->source)(load->buffer);
    }
  } catch (const std::exception& e) {
    // The file just ends, so the protocol stays in step; the load then
    // fails with this text after the server's answer.
    load->failed = true;
    load->error = message_of(e);
    load->more = false;
    const auto* d = dynamic_cast<const DbError*>(&e);
    if (d) load->error = d->message();
  }
  std::size_t n = std::min<std::size_t>(len, load->buffer.size() - load->pos);
  std::copy_n(load->buffer.data() + load->pos, n, buf);  // bytes of the file, no C string
  load->pos += n;
  return static_cast<int>(n);
}

void infile_end(void* /*ptr*/) {}

int infile_error(void* ptr, char* msg, unsigned int len) {
  auto* load = static_cast<ArmedLoad*>(ptr);
  std::string_view text = load ? std::string_view("The load's rows could not be read") : kUnaskedFileText;
  if (len > 0) {
    std::size_t n = std::min<std::size_t>(text.size(), len - 1);
    std::memcpy(msg, text.data(), n);
    msg[n] = '\0';
  }
  return 2000;  // CR_UNKNOWN_ERROR
}

}  // namespace

void guard_local_infile(MYSQL* m) {
  mysql_set_local_infile_handler(m, infile_init, infile_read, infile_end, infile_error, m);
}

LoadOutcome load_local(Connection& conn, std::string_view sql, const LoadSource& source) {
  conn.check_statement(sql);
  conn.touch();
  MYSQL* m = conn.handle();
  ArmedLoad load;
  load.conn = m;
  load.source = &source;
  armed = &load;
  int rc = mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size()));
  armed = nullptr;
  if (rc != 0) throw conn.failure();
  if (load.failed) throw DbError(load.error);
  LoadOutcome out;
  auto n = mysql_affected_rows(m);
  if (n != static_cast<my_ulonglong>(-1)) out.rows = static_cast<std::uint64_t>(n);
  out.warnings = mysql_warning_count(m);
  return out;
}

}  // namespace tw::mysql
