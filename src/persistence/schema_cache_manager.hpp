// SchemaCacheManager: the per-connection cache of object lists in
// schema_cache.db (folder "cache" under the data folder).
//
// The store is one SQLite table, `schema_cache`, with one row per
// connection id: the compact JSON text of the connection's last object
// listing and the Unix second it was written. A write replaces the whole
// row; rows never expire by themselves: the lifetime setting is applied
// only when a row is read, and a stale row stays until it is replaced or
// cleared.
//
// The store is opened once (`init`), by the first operation that needs it:
// most processes of the headless runner never touch the cache, and opening
// SQLite's file costs a start-up a millisecond or two. Operations that
// arrive while it opens wait for it, so none ever meets a half-opened
// store. When opening fails (the folder cannot be made, the file is not a
// database, the disk is read-only) the manager stays without a store for
// the whole run: every operation then fails with "SchemaCacheManager not
// initialized" and the rest of the application is unaffected. Beyond that
// one opening the manager is only read, so handlers share it without a lock
// of its own; the store's connections are lent one operation at a time and
// SQLite's file locking orders writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tw {

//! A cache operation's failure: "SchemaCacheManager not initialized" or
//! SQLite's message.
struct SchemaCacheError : Error {
  using Error::Error;
};

//! The text of every operation of a manager without a store.
inline constexpr std::string_view kCacheNotInitialized = "SchemaCacheManager not initialized";

//! The statement that creates the cache table (kept exactly as other
//! readers of the file expect it).
inline constexpr std::string_view kCreateSchemaCacheTable =
    "CREATE TABLE IF NOT EXISTS schema_cache (\n"
    "                connection_id TEXT PRIMARY KEY,\n"
    "                schema_json   TEXT NOT NULL,\n"
    "                fetched_at    INTEGER NOT NULL\n"
    "            )";

//! True when a row written at `fetched_at` is past a lifetime of
//! `ttl_minutes` at `now` (all in Unix seconds): strictly older than the
//! lifetime. No lifetime: never stale. A row from the future is fresh.
bool schema_cache_row_stale(std::int64_t fetched_at, std::int64_t now, std::optional<std::uint32_t> ttl_minutes);

class SchemaCacheManager {
 public:
  //! The current time in Unix seconds.
  using Clock = std::function<std::int64_t()>;

  //! Blocking (one mkdir). The manager of `data_dir`/cache, without a store.
  //! Creates the folder with its parents when missing; a failure is kept
  //! for `init` to meet. `clock` replaces the system clock (tests).
  explicit SchemaCacheManager(const std::filesystem::path& data_dir, Clock clock = {});
  ~SchemaCacheManager();
  SchemaCacheManager(const SchemaCacheManager&) = delete;
  SchemaCacheManager& operator=(const SchemaCacheManager&) = delete;

  //! Blocking. Opens cache/schema_cache.db (created when missing) and
  //! creates the table when it does not exist, the first time it is called
  //! (here or by an operation); later calls wait for that one and answer
  //! what it answered: nullopt on success, else SQLite's message (the
  //! manager then keeps no store). Thread-safe.
  std::optional<std::string> init() const;

  //! Blocking as `init`. True when the store is open.
  bool has_store() const;

  const std::filesystem::path& cache_dir() const { return cache_dir_; }

  //! Blocking. The cached JSON text of `connection_id` while it is fresh
  //! under `ttl_minutes`; nullopt when there is no row or it is stale.
  //! Throws `SchemaCacheError`.
  std::optional<std::string> get(std::string_view connection_id, std::optional<std::uint32_t> ttl_minutes) const;

  //! Blocking. Replaces the row of `connection_id` by `schema_json`, stamped
  //! with the current time. Throws `SchemaCacheError`; a failed write leaves
  //! the previous row.
  void put(std::string_view connection_id, std::string_view schema_json) const;

  //! Blocking. Deletes the row of `connection_id` (none is not an error).
  //! Throws `SchemaCacheError`.
  void clear(std::string_view connection_id) const;

  //! Blocking. Deletes every row. Throws `SchemaCacheError`.
  void clear_all() const;

  //! The current time by this manager's clock.
  std::int64_t now() const { return clock_(); }

  class Store;

 private:
  Store& store() const;

  std::filesystem::path cache_dir_;
  Clock clock_;
  mutable std::once_flag opened_;
  mutable std::unique_ptr<Store> store_;    // set once, by `init`
  mutable std::optional<std::string> why_;  // `init`'s failure
};

}  // namespace tw
