// The MongoDB connection string and client pool; see client.hpp.
#include "db/mongo/client.hpp"

#include <cctype>
#include <mutex>

#include "app/logging.hpp"
#include "db/driver.hpp"
#include "util/percent_encode.hpp"

namespace tw::mongo {
namespace {

// The library's own records (a refused login logs a DEBUG line) go through
// our log at our levels, never straight to the process's standard streams.
spdlog::level::level_enum our_level(mongoc_log_level_t level) {
  switch (level) {
    case MONGOC_LOG_LEVEL_ERROR:
      return spdlog::level::err;
    case MONGOC_LOG_LEVEL_CRITICAL:
      return spdlog::level::critical;
    case MONGOC_LOG_LEVEL_WARNING:
      return spdlog::level::warn;
    case MONGOC_LOG_LEVEL_MESSAGE:
    case MONGOC_LOG_LEVEL_INFO:
      return spdlog::level::info;
    case MONGOC_LOG_LEVEL_DEBUG:
      return spdlog::level::debug;
    case MONGOC_LOG_LEVEL_TRACE:
      return spdlog::level::trace;
  }
  return spdlog::level::debug;
}

void library_record(mongoc_log_level_t level, const char* domain, const char* message, void* /*data*/) {
  static const std::shared_ptr<spdlog::logger> logger = log_target("app_lib::db::mongo");
  logger->log(our_level(level), "{}: {}", domain ? domain : "mongoc", message ? message : "");
}

void init_driver_once() {
  static std::once_flag once;
  // mongoc_cleanup is never called: clients may still be released while
  // the process exits.
  std::call_once(once, [] {
    mongoc_log_set_handler(&library_record, nullptr);
    mongoc_init();
  });
}

bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string build_connection_url(const ConnectionConfig& config) {
  if (!plain_host(config.host))
    throw DbError(
        "The host must be a host name or an IP address (an IPv6 address in brackets), without a port, "
        "user or options.");
  std::string url = "mongodb://";
  const bool credentials = !config.user.empty();
  if (credentials) {
    url += percent_encode(config.user);
    url += ':';
    url += percent_encode(config.password.value_or(""));
    url += '@';
  }
  url += config.host;
  url += ':';
  url += std::to_string(config.port);
  url += '/';
  if (credentials && config.database && !config.database->empty()) {
    url += "?authSource=";
    url += percent_encode(*config.database);
  }
  return url;
}

mongoc_uri_t* ClientPool::read_uri(const std::string& url) {
  init_driver_once();
  bson_error_t error;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(url.c_str(), &error);
  if (!uri) throw DbError(error.message);
  mongoc_uri_set_appname(uri, kAppName);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, kConnectTimeoutMs);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kConnectTimeoutMs);
  return uri;
}

void ClientPool::command_started(const mongoc_apm_command_started_t* event) {
  auto* self = static_cast<ClientPool*>(mongoc_apm_command_started_get_context(event));
  if (self && self->observer_) self->observer_(mongoc_apm_command_started_get_command_name(event));
}

std::shared_ptr<ClientPool> ClientPool::open_unchecked(const std::string& url, CommandObserver observer) {
  mongoc_uri_t* uri = read_uri(url);
  bson_error_t error;
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &error);
  if (!pool) {
    mongoc_uri_destroy(uri);
    throw DbError(error.message);
  }
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  std::shared_ptr<ClientPool> out(new ClientPool(uri, pool));
  if (observer) {
    // Set before the first client leaves the pool, as the library requires.
    out->observer_ = std::move(observer);
    mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
    mongoc_apm_set_command_started_cb(callbacks, &ClientPool::command_started);
    mongoc_client_pool_set_apm_callbacks(pool, callbacks, out.get());
    mongoc_apm_callbacks_destroy(callbacks);
  }
  return out;
}

std::string login_of(const ConnectionConfig& config) {
  if (config.user.empty()) return {};
  const std::string db = config.database && !config.database->empty() ? *config.database : "admin";
  return "user \"" + config.user + "\" (authentication database \"" + db + "\")";
}

std::string login_failure_text(std::string_view login, std::string_view message) {
  return "Authentication failed for " + std::string(login) +
         ": the server refused the login, or it does not have authentication enabled (then leave User and Password "
         "empty). The client said: " +
         std::string(message);
}

namespace {

// A login the server refused, or one the client could not carry out with
// this server (a server without authentication answers the first SCRAM
// step as if the exchange were over).
bool is_login_failure(const bson_error_t& error) {
  constexpr std::uint32_t kServerAuthenticationFailed = 18;
  return (error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) ||
         (error.domain == MONGOC_ERROR_SERVER && error.code == kServerAuthenticationFailed);
}

}  // namespace

std::shared_ptr<ClientPool> ClientPool::open(const std::string& url, std::string_view login) {
  std::shared_ptr<ClientPool> pool = open_unchecked(url);
  // The check runs on a single-threaded client: it tries the server once
  // and fails at once when the port refuses, where a pooled client would
  // wait out the whole selection time-out in the background.
  mongoc_client_t* client = mongoc_client_new_from_uri(pool->uri_);
  if (!client) throw DbError("The MongoDB client could not be created.");
  mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
  bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
  bson_error_t error;
  bool ok = mongoc_client_command_simple(client, "admin", ping, nullptr, nullptr, &error);
  bson_destroy(ping);
  mongoc_client_destroy(client);
  if (!ok && !login.empty() && is_login_failure(error)) throw DbError(login_failure_text(login, error.message));
  if (!ok) throw DbError(error.message);
  return pool;
}

ClientPool::~ClientPool() {
  mongoc_client_pool_destroy(pool_);
  mongoc_uri_destroy(uri_);
}

ClientPool::Lease ClientPool::acquire() { return Lease(pool_, mongoc_client_pool_pop(pool_)); }

CollectionPtr collection_of(mongoc_client_t* client, const std::string& database, const std::string& collection) {
  return CollectionPtr(mongoc_client_get_collection(client, database.c_str(), collection.c_str()));
}

DatabasePtr database_of(mongoc_client_t* client, const std::string& database) {
  return DatabasePtr(mongoc_client_get_database(client, database.c_str()));
}

}  // namespace tw::mongo
