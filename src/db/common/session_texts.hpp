// The texts every driver answers for the state of its pool and sessions, and
// the limits they are built with: written once, so that no two drivers tell
// the user the same thing in different words, and no driver's limit is a
// bare number of its own.
//
// The closed-pool and time-out texts are those of the client library the
// drivers stand in for, which the front end and its users know; an aborted
// wait answers what an aborted query answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tw::kit {

//! Work on a pool or session after the driver's disconnect.
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";
//! A pool that had no connection free within `kAcquireTimeout`.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
//! Work whose task was aborted while it waited or ran.
inline constexpr std::string_view kCancelled = "Query cancelled by user";
//! Work that waited `kSessionWait` for the statement before it in its
//! session to end.
inline constexpr std::string_view kSessionBusy =
    "Another statement is still running on this connection; wait for it to finish or cancel it.";
//! The first work after the server dropped a session that had a
//! transaction open.
inline constexpr std::string_view kLostTransaction =
    "The server closed this connection's session, and with it the open transaction (its changes were rolled "
    "back). Run the statements of the transaction again.";

//! Work for a new session key when `max_sessions` sessions are taken.
std::string too_many_sessions_text(std::size_t max_sessions);

//! Connections a server driver's pool holds open at once.
inline constexpr std::size_t kMaxConnections = 10;
//! Sessions (editor tabs with a server session of their own) per driver:
//! as many as a pool holds connections, a bound on what one connection of
//! the user may hold open on the server.
inline constexpr std::size_t kMaxSessions = kMaxConnections;
//! The longest wait for a free pooled connection.
inline constexpr std::chrono::milliseconds kAcquireTimeout{30'000};
//! The longest wait of work for the statement before it in its session.
inline constexpr std::chrono::milliseconds kSessionWait = kAcquireTimeout;
//! A pooled connection idle for longer is closed.
inline constexpr std::chrono::milliseconds kIdleLimit{600'000};
//! A pooled connection older than this is replaced.
inline constexpr std::chrono::milliseconds kLifetimeLimit{1'800'000};
//! How long closing a pool or session waits for the work still running.
inline constexpr std::chrono::milliseconds kCloseWait{10'000};
//! Waits for a pool or session are cut into steps this long, so that an
//! aborted task stops waiting soon.
inline constexpr std::chrono::milliseconds kWaitStep{100};

}  // namespace tw::kit
