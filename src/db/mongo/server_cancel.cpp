// Cancelling a MongoDB command on the server; see server_cancel.hpp.
#include "db/mongo/server_cancel.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/logging.hpp"
#include "db/driver.hpp"
#include "db/mongo/bson_json.hpp"

namespace tw::mongo {

struct ServerCancel::State {
  // Valid while the command runs: the hook that reads it runs only then.
  const ClientPool* pool = nullptr;
  std::string comment;
  std::atomic<bool> ended{false};
};

namespace {

std::string next_comment() {
  static std::atomic<std::uint64_t> counter{0};
  return "tarnwick cancel " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Owns a client that is not from a pool.
struct ClientDeleter {
  void operator()(mongoc_client_t* c) const noexcept { mongoc_client_destroy(c); }
};

// Looks for the command until it is found and ended, the command ended on
// its own, the server refused, or the patience ran out.
// The search owns a copy of the connection string, not a share of the
// pool: the pool goes with its driver, whatever a search still does then.
void kill_when_seen(const std::shared_ptr<ServerCancel::State>& state, const std::shared_ptr<mongoc_uri_t>& uri) {
  using namespace std::chrono;
  const auto until = steady_clock::now() + milliseconds(kKillPatienceMs);
  while (!state->ended.load() && steady_clock::now() < until) {
    try {
      if (kill_commented(uri.get(), state->comment) > 0) return;
    } catch (const DbError& e) {
      log_target("app_lib::db::mongo")->warn("The cancel could not end the command on the server: {}", e.message());
      return;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace

ServerCancel::ServerCancel(const ClientPool& pool, const CancelToken& token) : state_(std::make_shared<State>()) {
  state_->pool = &pool;
  state_->comment = next_comment();
  registration_ = token.on_cancel([state = state_] {
    std::shared_ptr<mongoc_uri_t> uri(mongoc_uri_copy(state->pool->uri()), mongoc_uri_destroy);
    Runtime::get().post([state, uri] { kill_when_seen(state, uri); });
  });
}

ServerCancel::~ServerCancel() {
  state_->ended.store(true);
  registration_.reset();
}

void ServerCancel::tag(bson_t* opts) const {
  bson_append_utf8(opts, "comment", -1, state_->comment.data(), static_cast<int>(state_->comment.size()));
}

const std::string& ServerCancel::comment() const { return state_->comment; }

std::size_t kill_commented(const mongoc_uri_t* uri, const std::string& comment) {
  std::unique_ptr<mongoc_client_t, ClientDeleter> client(mongoc_client_new_from_uri(uri));
  if (!client) throw DbError("The MongoDB client could not be created.");
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  BsonPtr find = new_document();
  BSON_APPEND_INT32(find.get(), "currentOp", 1);
  // Its own commands, which a user without the right to see all may list
  // and end.
  BSON_APPEND_BOOL(find.get(), "$ownOps", true);
  bson_append_utf8(find.get(), "command.comment", -1, comment.data(), static_cast<int>(comment.size()));
  bson_t reply;
  bson_error_t error;
  bool ok = mongoc_client_command_simple(client.get(), "admin", find.get(), nullptr, &reply, &error);
  std::vector<BsonPtr> kills;
  bson_iter_t it;
  bson_iter_t ops;
  if (ok && bson_iter_init_find(&it, &reply, "inprog") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &ops)) {
    while (bson_iter_next(&ops)) {
      bson_iter_t opid;
      if (!BSON_ITER_HOLDS_DOCUMENT(&ops) || !bson_iter_recurse(&ops, &opid) || !bson_iter_find(&opid, "opid"))
        continue;
      BsonPtr kill = new_document();
      BSON_APPEND_INT32(kill.get(), "killOp", 1);
      // As the server wrote it: a number, or a text on a sharded cluster.
      bson_append_iter(kill.get(), "op", 2, &opid);
      kills.push_back(std::move(kill));
    }
  }
  bson_destroy(&reply);
  if (!ok) throw DbError(error.message);
  std::size_t ended = 0;
  for (const auto& kill : kills) {
    bson_t kill_reply;
    ok = mongoc_client_command_simple(client.get(), "admin", kill.get(), nullptr, &kill_reply, &error);
    bson_destroy(&kill_reply);
    if (!ok) throw DbError(error.message);
    ++ended;
  }
  return ended;
}

}  // namespace tw::mongo
