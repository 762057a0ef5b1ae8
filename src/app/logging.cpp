// The log facility on spdlog: a fan-out sink shared by all module loggers.
#include "app/logging.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>

#include "app/app.hpp"
#include "util/error.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// The rotating sink starts a new file when a record would pass the limit,
// but writes a record longer than the limit whole. Cutting long records
// keeps every file within the limit.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The inner sink is the unlocked `_st` kind because base_sink holds its own mutex around the
  // overrides below. A payload may fill half the limit, 20,000 of 40,000 bytes, which leaves room
  // for what the formatter puts in front of it.
  CappedFileSink(const fs::path& file, std::size_t max_bytes)
      : inner_(std::make_shared<spdlog::sinks::rotating_file_sink_st>(file.string(), max_bytes, 1)),
        max_payload_(max_bytes / 2) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.payload.size() <= max_payload_) {
      inner_->log(msg);
      return;
    }
    // The copy is shallow: the payload is a view, so shortening it leaves the caller's record
    // whole for the other sinks. A payload of 25,000 bytes is written as its first 20,000.
    spdlog::details::log_msg cut = msg;
    cut.payload = spdlog::string_view_t(msg.payload.data(), max_payload_);
    inner_->log(cut);
  }
  void flush_() override { inner_->flush(); }
  // Forwarded because the inner sink does the formatting; a pattern kept only here would change
  // nothing in the file.
  void set_pattern_(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> f) override { inner_->set_formatter(std::move(f)); }

 private:
  std::shared_ptr<spdlog::sinks::rotating_file_sink_st> inner_;
  std::size_t max_payload_;
};

// `mu` guards `loggers`; `fanout` has its own lock. Every logger holds the same `fanout`, so
// replacing the sinks inside it redirects loggers that were handed out earlier.
struct LogState {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

  LogState() {
    fanout->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    fanout->set_level(spdlog::level::err);
    // Records of code that uses spdlog's default logger go the same way.
    auto def = make("app_lib");
    spdlog::set_default_logger(def);
  }

  // The caller holds `mu`, except in the constructor, where no other thread can reach the object
  // yet. The name must be new, since `emplace` keeps an existing entry and the logger returned
  // would not be the stored one.
  std::shared_ptr<spdlog::logger> make(const std::string& name) {
    auto lg = std::make_shared<spdlog::logger>(name, fanout);
    lg->set_level(spdlog::level::err);
    lg->flush_on(spdlog::level::err);
    loggers.emplace(name, lg);
    return lg;
  }
};

LogState& state() {
  // Never destroyed: loggers may be used by threads still running at exit.
  static LogState* s = new LogState();
  return *s;
}

}  // namespace

fs::path default_log_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // An empty or relative XDG_DATA_HOME counts as unset and falls through to HOME.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / kAppIdentifier / "logs";
}

namespace {
std::atomic<bool> g_console_on_stderr{false};
}  // namespace

void console_log_to_stderr(bool on) { g_console_on_stderr.store(on); }

void init_logging(const fs::path& log_dir) {
  LogState& s = state();
  std::vector<spdlog::sink_ptr> sinks;
  if (g_console_on_stderr.load()) {
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  } else {
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  std::string failure;
  try {
    std::error_code ec;
    // The error code is not read: without a usable folder the sink's constructor throws, and the
    // catch below keeps the reason.
    fs::create_directories(log_dir, ec);
    sinks.push_back(std::make_shared<CappedFileSink>(log_dir / kLogFileName, kLogFileMaxBytes));
  } catch (const std::exception& e) {
    failure = message_of(e);
  }
  for (auto& sink : sinks) sink->set_level(spdlog::level::err);
  s.fanout->set_sinks(std::move(sinks));
  spdlog::set_level(spdlog::level::err);
  // Logged only after `set_sinks`, so that the record reaches the newly chosen console sink.
  if (!failure.empty()) log_target("app_lib")->error("the log file cannot be opened: {}", failure);
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  LogState& s = state();
  // Held over both the search and the insertion, so two threads asking for the same new name get
  // one logger.
  std::lock_guard g(s.mu);
  std::string name(target);
  auto it = s.loggers.find(name);
  if (it != s.loggers.end()) return it->second;
  return s.make(name);
}

}  // namespace tw
