// The MongoDB client of one connection: the connection string, the pool of
// clients the driver's operations borrow from, and the handles they use.
//
// A `mongoc_client_t` may be used by one thread at a time, so every
// operation borrows one from the pool (`ClientPool::Lease`) for its whole
// run and gives it back at the end; any number of operations run at once,
// each on a client of its own. The connection string is built with the
// user, the password and the authentication database percent-encoded, so
// no character of theirs can add a host or an option; the host must be a
// plain host name or a bracketed IPv6 address for the same reason.
#pragma once

#include <mongoc/mongoc.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "models/connection.hpp"

namespace tw::mongo {

//! How long connecting (the TCP and TLS handshake, and finding the server)
//! may take before it fails, in milliseconds.
inline constexpr int kConnectTimeoutMs = 5000;

//! The client application name sent to the server.
inline constexpr const char* kAppName = "Tarnlink";

//! Non-blocking. The connection string of `config`:
//! "mongodb://[user:password@]host:port/[?authSource=database]", with the
//! credentials only when `user` is not empty and the auth source only with
//! credentials and a non-empty `database`; the three are percent-encoded.
//! Throws `DbError` for a host that is not a plain name or bracketed IPv6.
std::string build_connection_url(const ConnectionConfig& config);

//! The text of a login the server refused: says that authentication
//! failed for `login` (the user and the authentication database), that a
//! server without authentication takes no user, and ends with the client's
//! `message` ("Authentication failed.", or for a server that has no login
//! at all a SCRAM step error such as "Incorrect step for 'done'").
std::string login_failure_text(std::string_view login, std::string_view message);

//! The `login` of `config` for `login_failure_text`: `user "u"
//! (authentication database "d")`, "admin" when the database is left
//! blank; empty for a connection without a user.
std::string login_of(const ConnectionConfig& config);

//! Owns a `mongoc_collection_t`.
struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const noexcept { mongoc_collection_destroy(c); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

//! Owns a `mongoc_database_t`.
struct DatabaseDeleter {
  void operator()(mongoc_database_t* d) const noexcept { mongoc_database_destroy(d); }
};
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;

//! Owns a `mongoc_cursor_t`. Destroying a cursor that the server still
//! holds open sends killCursors, so a read that ends early (an error, a
//! cancel) leaves nothing open on the server.
struct CursorDeleter {
  void operator()(mongoc_cursor_t* c) const noexcept { mongoc_cursor_destroy(c); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

//! Called with the name of every command a client of the pool sends
//! ("find", "getMore", "killCursors", …), on the thread that sends it.
using CommandObserver = std::function<void(std::string_view command_name)>;

//! The clients of one connection. Thread-safe.
class ClientPool {
 public:
  //! One borrowed client, given back on destruction. Used by one thread.
  class Lease {
   public:
    Lease(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { mongoc_client_pool_push(pool_, client_); }
    //! The client; valid while the lease lives.
    mongoc_client_t* get() const { return client_; }

   private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
  };

  //! Blocking (at most the connect time-out). Reads `url`, sets the
  //! application name and the time-outs, and checks the server with a
  //! `ping` on a client of its own, so an unreachable server or refused
  //! credentials fail here. Throws `DbError` with the client's message,
  //! which never holds the password; a refused login answers
  //! `login_failure_text(login, message)` instead, `login` naming the user.
  static std::shared_ptr<ClientPool> open(const std::string& url, std::string_view login = {});

  //! Non-blocking. Reads `url` and sets the options as `open` does, but
  //! contacts no server; `observer` (when set) sees every command sent
  //! (tests of the options and of what goes over the wire).
  static std::shared_ptr<ClientPool> open_unchecked(const std::string& url, CommandObserver observer = {});

  ~ClientPool();
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;

  //! Blocking while every client of the pool is in use. A client for one
  //! operation.
  Lease acquire();

  //! The options the pool's clients use (tests).
  const mongoc_uri_t* uri() const { return uri_; }

 private:
  ClientPool(mongoc_uri_t* uri, mongoc_client_pool_t* pool) : uri_(uri), pool_(pool) {}
  static mongoc_uri_t* read_uri(const std::string& url);
  static void command_started(const mongoc_apm_command_started_t* event);
  mongoc_uri_t* uri_;
  mongoc_client_pool_t* pool_;
  CommandObserver observer_;
};

//! Non-blocking. The handle on `collection` of `database` for `client`.
CollectionPtr collection_of(mongoc_client_t* client, const std::string& database, const std::string& collection);

//! Non-blocking. The handle on `database` for `client`.
DatabasePtr database_of(mongoc_client_t* client, const std::string& database);

}  // namespace tw::mongo
