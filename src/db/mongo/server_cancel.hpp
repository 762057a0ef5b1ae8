// Cancelling a MongoDB command on the server.
//
// The server looks for an interrupt only at its own safe points, and the
// client waits for a command's answer with no way to abandon it, so a
// blocking command (a count, an aggregate, a find that scans a collection)
// ran on after the user cancelled it. Each such command now carries a
// `comment` of its own; a cancel finds the command in `currentOp` by that
// comment and ends it with `killOp`, and the server then answers the
// waiting client with its "interrupted" error. The search runs as a job of
// its own, so the canceller never waits for the server; a cancel that comes
// before the server has the command keeps looking for it until the command
// ends or `kKillPatienceMs` have passed.
#pragma once

#include <bson/bson.h>

#include <cstddef>
#include <memory>
#include <string>

#include "app/runtime.hpp"
#include "db/mongo/client.hpp"

namespace tw::mongo {

//! How long a cancel keeps looking for its command on the server.
inline constexpr int kKillPatienceMs = 5000;

//! The server side of one command's cancel. Used by the thread that runs
//! the command.
class ServerCancel {
 public:
  //! Non-blocking. A fresh comment for one command on a client of `pool`
  //! (which outlives this object), and the hook on `token` that ends the
  //! command on the server when the token is cancelled.
  ServerCancel(const ClientPool& pool, const CancelToken& token);
  //! Blocking while a hook runs. Tells a search still going on that the
  //! command has ended, and removes the hook.
  ~ServerCancel();
  ServerCancel(const ServerCancel&) = delete;
  ServerCancel& operator=(const ServerCancel&) = delete;

  //! Non-blocking. Appends the comment to the options of the command.
  void tag(bson_t* opts) const;
  //! The comment the command carries.
  const std::string& comment() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  CancelRegistration registration_;
};

//! Blocking (a connect, one `currentOp` and one `killOp` per command found).
//! Ends every command of this user that the server lists with `comment`,
//! on a client of its own made from `uri`; answers how many it ended.
//! Throws `DbError` with the client's text when the server refuses.
std::size_t kill_commented(const mongoc_uri_t* uri, const std::string& comment);

}  // namespace tw::mongo
