// The db-lib client; see client.hpp.
#include "db/sqlserver/client.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "db/driver.hpp"
#include "db/sqlserver/facts.hpp"
#include "util/c_text.hpp"

namespace tw::sqlserver {
namespace {

// db-lib reports login failures before a DBPROCESS exists: the handlers
// keep them per thread until `open` reads them.
thread_local std::optional<std::string> t_login_error;
// Whether that text is the server's (a refused login) or db-lib's own.
thread_local bool t_login_error_from_server = false;

// The name of the configuration section every login uses.
constexpr const char* kSection = "tarnwick";

Client* client_of(DBPROCESS* dbproc) { return dbproc ? reinterpret_cast<Client*>(dbgetuserdata(dbproc)) : nullptr; }

int on_message(DBPROCESS* dbproc, DBINT number, int state, int severity, char* text, char* server, char* proc,
               int line) {
  if (severity <= 10) return 0;  // informational: changed database, PRINT
  std::string msg = text ? text : "";
  if (Client* c = client_of(dbproc)) {
    c->note_error(msg);
  } else if (!t_login_error) {
    t_login_error = msg;
    t_login_error_from_server = true;
  }
  return 0;
}

int on_error(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  // "Check messages from the server": the message handler has the text.
  if (dberr == SYBESMSG) return INT_CANCEL;
  std::string msg = dberrstr ? dberrstr : "db-lib error";
  if (oserr > 0 && oserrstr && *oserrstr) msg += std::string(" (") + oserrstr + ")";
  if (Client* c = client_of(dbproc)) {
    if (!c->cancel_requested()) c->note_error(msg);
  } else if (!t_login_error) {
    t_login_error = msg;
    t_login_error_from_server = false;
  }
  return INT_CANCEL;
}

int check_interrupt(void* dbproc) {
  Client* c = client_of(static_cast<DBPROCESS*>(dbproc));
  return c && c->cancel_requested() ? 1 : 0;
}

int handle_interrupt(void*) { return INT_CANCEL; }

// The FreeTDS configuration file of this process: one section, rewritten
// for each login under `g_login_mutex`, so that a login's encryption and
// certificate settings cannot leak into another's.
std::mutex g_login_mutex;
std::string g_config_path;

void remove_config() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(g_config_path).parent_path(), ec);
}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (dbinit() == FAIL) throw DbError("The FreeTDS db-lib library could not be initialised");
    dberrhandle(on_error);
    dbmsghandle(on_message);
    dbsetlogintime(30);
    // A private folder of a fresh name (mode 700), so no other user can
    // place or read the file.
    std::string dir = (std::filesystem::temp_directory_path() / "tarnwick-freetds-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw DbError("No private folder for the FreeTDS configuration could be made");
    g_config_path = dir + "/freetds.conf";
    std::atexit(remove_config);
    // Read by FreeTDS at each login; set once, before the first one.
    ::setenv("FREETDSCONF", g_config_path.c_str(), 1);
  });
}

bool host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

std::string normalized_mode(const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c == ' ') continue;
    t.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return t;
}

}  // namespace

LoginOptions login_options(const ConnectionConfig& config) {
  LoginOptions o;
  o.host = config.host;
  if (o.host.empty()) throw DbError("The SQL Server host name is empty");
  for (char c : o.host) {
    if (!host_name_char(c)) throw DbError("Invalid SQL Server host name \"" + config.host + "\"");
  }
  o.port = config.port ? config.port : kFacts.default_port;
  o.user = config.user;
  o.password = config.password.value_or("");
  o.database = config.database.value_or("");
  const std::string mode = config.sslMode ? normalized_mode(*config.sslMode) : std::string();
  if (mode.empty() || mode == "required" || mode == "require" || mode == "verify-ca" || mode == "verify-full") {
    o.encryption = Encryption::Verified;
  } else if (mode == "trust-server-certificate" || mode == "trust") {
    o.encryption = Encryption::TrustCertificate;
  } else if (mode == "disabled" || mode == "disable") {
    o.encryption = Encryption::Off;
  } else {
    throw DbError("Unknown Encryption setting \"" + *config.sslMode +
                  "\": expected required, verify-full, trust-server-certificate or disabled");
  }
  return o;
}

std::string freetds_section(const LoginOptions& o, std::string_view name) {
  std::string s = "[" + std::string(name) + "]\n";
  s += "\thost = " + o.host + "\n";
  s += "\tport = " + std::to_string(o.port) + "\n";
  s += "\ttds version = 7.4\n";
  s += "\tclient charset = UTF-8\n";
  switch (o.encryption) {
    case Encryption::Verified:
      s += "\tencryption = require\n\tca file = system\n\tcheck certificate hostname = yes\n";
      break;
    case Encryption::TrustCertificate:
      s += "\tencryption = require\n";
      break;
    case Encryption::Off:
      s += "\tencryption = off\n";
      break;
  }
  return s;
}

std::unique_ptr<Client> Client::open(const LoginOptions& o) {
  init_library();
  for (const std::string* text : {&o.user, &o.password, &o.database}) {
    if (has_nul(*text)) throw DbError(nul_message("login"));
  }
  LOGINREC* login = dblogin();
  if (!login) throw DbError("db-lib could not allocate a login record");
  DBSETLUSER(login, o.user.c_str());
  DBSETLPWD(login, o.password.c_str());
  DBSETLCHARSET(login, "UTF-8");
  DBSETLVERSION(login, DBVERSION_74);
  if (!o.database.empty()) DBSETLDBNAME(login, o.database.c_str());
  DBSETLENCRYPT(login, o.encryption != Encryption::Off);
  DBPROCESS* dbproc = nullptr;
  {
    std::lock_guard lock(g_login_mutex);
    {
      std::ofstream conf(g_config_path, std::ios::trunc);
      conf << freetds_section(o, kSection);
      if (!conf) {
        dbloginfree(login);
        throw DbError("The FreeTDS configuration could not be written to " + g_config_path);
      }
    }
    t_login_error.reset();
    dbproc = dbopen(login, kSection);
  }
  dbloginfree(login);
  if (!dbproc) {
    std::string text = t_login_error.value_or("Unable to connect to the SQL Server");
    const bool from_server = t_login_error && t_login_error_from_server;
    t_login_error.reset();
    // db-lib names the configuration section; the user knows the address.
    const std::string section = std::string("(") + kSection + ")";
    if (auto at = text.find(section); at != std::string::npos)
      text.replace(at, section.size(), "(" + o.host + ":" + std::to_string(o.port) + ")");
    if (!from_server && o.encryption != Encryption::Off) {
      text +=
          ". The connection must be encrypted (the connection's Encryption setting): the server may not offer "
          "TLS, or its certificate is not trusted";
    }
    throw DbError(text);
  }
  std::unique_ptr<Client> c(new Client(dbproc));
  dbsetuserdata(dbproc, reinterpret_cast<BYTE*>(c.get()));
  dbsetinterrupt(dbproc, check_interrupt, handle_interrupt);
  return c;
}

Client::~Client() {
  dbsetuserdata(dbproc_, nullptr);
  dbclose(dbproc_);
}

void Client::note_error(std::string text) {
  if (!error_) error_ = std::move(text);
}

bool Client::cancel_requested() const {
  return cancelled_ || (cancel_ && cancel_->cancelled()) || (stop_flag_ && stop_flag_->load());
}

bool Client::alive() const { return !DBDEAD(dbproc_); }

void Client::drain() noexcept {
  // The attention and the reading of its reply to the end.
  if (!DBDEAD(dbproc_)) dbcancel(dbproc_);
}

std::uint64_t Client::run(std::string_view sql, ResultSink* sink, const CancelToken& cancel) {
  if (has_nul(sql)) throw DbError(nul_message("query"));
  if (DBDEAD(dbproc_)) throw DbError("The connection to the SQL Server was lost");
  error_.reset();
  cancel_ = &cancel;
  cancelled_ = false;
  struct Reset {
    Client* c;
    ~Reset() { c->cancel_ = nullptr; }
  } reset{this};

  auto fail = [&]() -> std::uint64_t {
    bool was_cancel = cancel_requested();
    drain();
    if (was_cancel) throw DbError(std::string(kit::kCancelled));
    throw DbError(error_.value_or("The SQL Server batch failed"));
  };

  // dbcmd appends to the command buffer: a text left there by a failed
  // batch must never run in front of this one.
  dbfreebuf(dbproc_);
  if (dbcmd(dbproc_, std::string(sql).c_str()) == FAIL) return fail();
  if (dbsqlexec(dbproc_) == FAIL) return fail();
  std::uint64_t affected = 0;
  RETCODE rc;
  // A sink that refuses what it is handed stops the batch: the attention
  // ends it on the server and reads the reply off, so the next batch
  // starts in step.
  auto handed = [&](auto&& hand_on) {
    try {
      hand_on();
    } catch (...) {
      drain();
      throw;
    }
  };
  while ((rc = dbresults(dbproc_)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return fail();
    int n = dbnumcols(dbproc_);
    if (n > 0) {
      std::vector<ColumnMeta> meta(static_cast<std::size_t>(n));
      for (int i = 1; i <= n; ++i) {
        ColumnMeta& m = meta[static_cast<std::size_t>(i - 1)];
        const char* name = dbcolname(dbproc_, i);
        m.name = name ? name : "";
        m.client_type = dbcoltype(dbproc_, i);
        DBCOL2 info{};
        info.SizeOfStruct = sizeof info;
        if (dbtablecolinfo(dbproc_, i, reinterpret_cast<DBCOL*>(&info)) == SUCCEED) {
          m.server_type = info.ServerType;
          m.server_size = info.ServerMaxLength;
        } else {
          m.server_type = m.client_type;
          m.server_size = dbcollen(dbproc_, i);
        }
      }
      if (sink) handed([&] { sink->columns(meta); });
    }
    STATUS st;
    while ((st = dbnextrow(dbproc_)) != NO_MORE_ROWS) {
      if (st == FAIL) return fail();
      if (cancel_requested()) {
        cancelled_ = true;
        return fail();
      }
      if (st == REG_ROW && sink) handed([&] { sink->row(dbproc_); });
    }
    if (error_) return fail();
    if (n == 0 && dbiscount(dbproc_)) {
      DBINT c = dbcount(dbproc_);
      if (c > 0) affected += static_cast<std::uint64_t>(c);
    }
  }
  if (error_) return fail();
  return affected;
}

}  // namespace tw::sqlserver
