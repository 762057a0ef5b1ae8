// One TDS connection to a SQL Server, through FreeTDS db-lib.
//
// The client runs one batch at a time and streams its result sets to a
// sink. Aborting the task's token stops the batch on the server: db-lib
// asks the interrupt check about once a second while it waits for the
// server, and the row loop asks before each row; either way the client
// sends an attention (dbcancel) and reads the reply to its end, so the next
// batch on the same connection starts in step, with no stale rows.
//
// Encryption: a login asks for TLS unless the saved `sslMode` explicitly
// says "disabled", and checks the server's certificate (system trust
// store, host name) unless it explicitly says "trust-server-certificate".
#pragma once

#include <sybdb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "db/common/session_texts.hpp"
#include "models/connection.hpp"

namespace tw::sqlserver {

//! How a login asks for TLS.
enum class Encryption {
  Verified,          //!< TLS required, certificate and host name checked
  TrustCertificate,  //!< TLS required, any certificate accepted
  Off,               //!< no TLS
};

//! Everything a login needs, built from a saved connection.
struct LoginOptions {
  std::string host;
  unsigned port = 1433;
  std::string user;
  std::string password;  //!< never logged
  std::string database;  //!< empty: the login's default database
  Encryption encryption = Encryption::Verified;
};

//! The login options of `config`; `sslMode` absent, empty, "required",
//! "verify-ca" or "verify-full" gives `Verified`, "trust-server-certificate"
//! `TrustCertificate`, "disabled" `Off` (case and "_" for "-" ignored).
//! Throws `DbError` for another sslMode or a host that is not a host name.
LoginOptions login_options(const ConnectionConfig& config);

//! The lines of the FreeTDS configuration section that one login uses.
std::string freetds_section(const LoginOptions& options, std::string_view section_name);

//! One result column as the server described it.
struct ColumnMeta {
  std::string name;
  int server_type = 0;  //!< the TDS type token
  int server_size = 0;  //!< its declared byte length
  int client_type = 0;  //!< db-lib's type of the bound value (SYB…)
};

//! What a batch's answers are handed to, on the thread that runs it.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  //! A result set begins with these columns.
  virtual void columns(const std::vector<ColumnMeta>& meta) = 0;
  //! One row of the current set; cells are read through `dbproc` (1-based).
  virtual void row(DBPROCESS* dbproc) = 0;
};

class Client {
 public:
  //! Blocking. Logs in; throws `DbError` with db-lib's or the server's text.
  static std::unique_ptr<Client> open(const LoginOptions& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  //! Blocking. Runs `sql` as one batch, hands its result sets to `sink`
  //! (may be null) and answers the sum of the row counts of its statements
  //! that returned no columns. Throws `DbError`: the server's first error,
  //! or `kit::kCancelled` when `cancel` was aborted; what the sink throws
  //! ends the batch on the server and is thrown as it was. Not
  //! thread-safe: the caller holds the client's lock.
  std::uint64_t run(std::string_view sql, ResultSink* sink, const CancelToken& cancel);

  //! False once the connection broke; the client must then be replaced.
  bool alive() const;

  //! Batches also stop (as if cancelled) once `*flag` is true: the owner's
  //! close stops a running statement instead of waiting for its end.
  //! `flag` must outlive the client.
  void set_stop_flag(const std::atomic<bool>* flag) { stop_flag_ = flag; }

  // Message collection for the db-lib handlers (not for callers).
  void note_error(std::string text);
  bool cancel_requested() const;

 private:
  explicit Client(DBPROCESS* dbproc) : dbproc_(dbproc) {}
  void drain() noexcept;

  DBPROCESS* dbproc_;
  std::optional<std::string> error_;
  const CancelToken* cancel_ = nullptr;
  const std::atomic<bool>* stop_flag_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace tw::sqlserver
