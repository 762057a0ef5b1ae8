// AiManager: the AI assistant's shared parts, for use from many command
// tasks at once: the HTTP client of the Ollama and cloud calls, the cloud
// addresses, the models folder, the slot of the built-in model provider and
// the registry of running generations.
//
// Every generation has an id (the window's, or one made here) and the tab
// that asked for it. `cancel` of that id cancels its token: a schema read in
// flight is stopped through the token's hooks and an HTTP transfer through
// the client's progress callback. A cancel that arrives before its
// generation registered (both commands are started as tasks, and they may
// run in either order) is remembered for a while, so it is not lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/builtin_model.hpp"
#include "ai/http_client.hpp"
#include "ai/models_folder.hpp"
#include "ai/providers.hpp"
#include "app/runtime.hpp"
#include "models/app_settings.hpp"
#include "models/script.hpp"

namespace tw {

//! What an AiManager is built from.
struct AiOptions {
  ai::HttpLimits limits;
  ai::CloudEndpoints endpoints;
  std::optional<std::filesystem::path> home;  // the models folder's home; none: the user's

  //! The defaults with the cloud addresses of the environment.
  static AiOptions from_environment();
};

//! What a running generation reports, besides its answer.
using AiEventSink = std::function<void(const std::string& name, const std::string& payload)>;

class AiManager {
 public:
  //! A running generation: its ids and its cancel token.
  struct Generation {
    std::string id;
    std::optional<std::string> tab_id;
    CancelToken token;
  };

  //! Unregisters its generation when it goes.
  class Registration {
   public:
    Registration(AiManager& owner, std::shared_ptr<Generation> g) : owner_(owner), g_(std::move(g)) {}
    ~Registration() { owner_.finish(g_->id, g_.get()); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    const Generation& generation() const { return *g_; }

   private:
    AiManager& owner_;
    std::shared_ptr<Generation> g_;
  };

  //! One request of `generate_ai_sql` after the schema was read.
  struct SqlRequest {
    AppSettings settings;
    std::string kind;         // "SQLite", …
    std::string schema_json;  // the narrowed objects as compact JSON
    std::string question;
    std::optional<std::string> model_name;
    std::vector<std::string> exclude_patterns;
  };

  explicit AiManager(AiOptions options = AiOptions::from_environment());

  //! Non-blocking. Registers a generation under `id` (made here when none
  //! is given), already cancelled when a cancel for `id` came first. A
  //! second generation under a running id replaces it in the registry.
  std::unique_ptr<Registration> begin(std::optional<std::string> id, std::optional<std::string> tab_id);

  //! Non-blocking (cancel hooks aside). Cancels the generation `id`, or
  //! every running one without an id. Answers false when none ran (the id
  //! is then remembered for a generation that has not registered yet).
  bool cancel(const std::optional<std::string>& id);

  //! The ids running right now (for tests).
  std::vector<std::string> running_ids() const;

  //! Blocking (the provider call). Builds the prompts from `request`, asks
  //! the provider of `aiMode` and answers the cleaned SQL with its figures.
  //! Throws `ai::AiError`; `events` gets the "ai-progress" texts.
  AiSqlResult generate_sql(const SqlRequest& request, const Generation& g, const AiEventSink& events);

  //! The client of every Ollama and cloud request.
  const ai::HttpClient& client() const { return client_; }
  //! The models folder.
  const ai::ModelsFolder& models_folder() const { return models_; }

  //! Installs the built-in model provider (once, at setup); null removes it.
  void set_builtin_provider(std::shared_ptr<ai::BuiltinModelProvider> provider);

  //! Cancels every running generation (the window's "stop all").
  void request_cancel() { cancel(std::nullopt); }

  //! The payload of an "ai-progress" event of generation `g`.
  static std::string progress_payload(const Generation& g, std::string_view message);

 private:
  void finish(const std::string& id, const Generation* g);

  ai::HttpClient client_;
  ai::CloudEndpoints endpoints_;
  ai::ModelsFolder models_;

  mutable std::mutex mu_;  // guards the members below
  std::map<std::string, std::shared_ptr<Generation>> running_;
  std::deque<std::string> early_cancels_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<ai::BuiltinModelProvider> builtin_;
};

}  // namespace tw
