// AiManager; see ai_manager.hpp.
#include "ai/ai_manager.hpp"

#include <algorithm>
#include <chrono>

#include "ai/prompt.hpp"

namespace tw {
namespace {

// How many cancels of not yet registered generations are remembered.
constexpr std::size_t kEarlyCancelMemory = 64;

// The first characters of an answer, for an error that quotes it.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kMax = 200;
  if (text.size() <= kMax) return text;
  // Byte 200 may fall inside a UTF-8 character, so the cut steps back over continuation bytes to a
  // lead byte. With a three-byte character at bytes 199 to 201, the cut moves from 200 to 199 and
  // the whole character is dropped.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

}  // namespace

AiOptions AiOptions::from_environment() {
  AiOptions o;
  o.endpoints = ai::CloudEndpoints::from_environment();
  return o;
}

AiManager::AiManager(AiOptions options)
    : client_(options.limits), endpoints_(std::move(options.endpoints)), models_(std::move(options.home)) {}

std::unique_ptr<AiManager::Registration> AiManager::begin(std::optional<std::string> id,
                                                          std::optional<std::string> tab_id) {
  auto g = std::make_shared<Generation>();
  bool cancelled_early = false;
  {
    std::lock_guard lock(mu_);
    // The counter moves only for generations without an id of their own, giving "generation-1",
    // then "generation-2"; the lock keeps two tasks from taking the same number.
    g->id = id ? *id : "generation-" + std::to_string(next_id_++);
    g->tab_id = std::move(tab_id);
    auto early = std::find(early_cancels_.begin(), early_cancels_.end(), g->id);
    if (early != early_cancels_.end()) {
      // A remembered cancel is used up by the generation it stops, so this entry cannot stop a
      // later one that reuses the id.
      early_cancels_.erase(early);
      cancelled_early = true;
    }
    // Under an id already running, the older generation leaves the map but lives on through its
    // Registration; `cancel` no longer reaches it.
    running_[g->id] = g;
  }
  // The caller gets the generation only on return, so it finds the token already cancelled before
  // any work starts.
  if (cancelled_early) g->token.cancel();
  return std::make_unique<Registration>(*this, g);
}

bool AiManager::cancel(const std::optional<std::string>& id) {
  // Shared ownership keeps each generation alive after the lock is released, even if its
  // Registration ends before the token is cancelled.
  std::vector<std::shared_ptr<Generation>> hit;
  {
    std::lock_guard lock(mu_);
    if (id) {
      auto it = running_.find(*id);
      if (it != running_.end()) {
        hit.push_back(it->second);
      } else {
        // The id may also belong to a generation that has already finished, so the list is
        // bounded: a 65th entry pushes out the oldest.
        early_cancels_.push_back(*id);
        if (early_cancels_.size() > kEarlyCancelMemory) early_cancels_.pop_front();
      }
    } else {
      for (const auto& [k, g] : running_) hit.push_back(g);
    }
  }
  // The hooks (a schema read's cancel, a transfer's wake-up) run outside
  // the registry lock.
  for (const auto& g : hit) g->token.cancel();
  return !hit.empty();
}

std::vector<std::string> AiManager::running_ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, g] : running_) out.push_back(k);
  return out;
}

void AiManager::finish(const std::string& id, const Generation* g) {
  std::lock_guard lock(mu_);
  auto it = running_.find(id);
  // The id alone is not enough: when a second generation has replaced this one under the same id,
  // the pointers differ and the newer entry must stay.
  if (it != running_.end() && it->second.get() == g) running_.erase(it);
}

void AiManager::set_builtin_provider(std::shared_ptr<ai::BuiltinModelProvider> provider) {
  std::lock_guard lock(mu_);
  builtin_ = std::move(provider);
}

std::string AiManager::progress_payload(const Generation& g, std::string_view message) {
  json::Value v = json::Value::object();
  v["generationId"] = g.id;
  // The key is present even without a tab, with null as its value.
  v["tabId"] = g.tab_id ? json::Value(*g.tab_id) : json::Value(nullptr);
  v["message"] = std::string(message);
  return json::write_compact(v);
}

AiSqlResult AiManager::generate_sql(const SqlRequest& request, const Generation& g, const AiEventSink& events) {
  auto progress = [&](std::string_view message) {
    if (events) events("ai-progress", progress_payload(g, message));
  };
  const std::string mode = request.settings.aiMode.value_or("integrated");

  std::vector<DbObject> objects;
  try {
    objects = json::read_text<std::vector<DbObject>>(request.schema_json);
  } catch (const json::JsonError&) {
    // The caller wrote this text itself; nothing to describe otherwise.
  }
  // Filtering comes before the count and the prompts, so `tableCount` tells how many objects the
  // model was really shown.
  objects = ai::filter_objects_for_ai(std::move(objects), request.exclude_patterns);
  AiSqlResult result;
  result.tableCount = static_cast<std::uint32_t>(objects.size());
  const ai::Prompts prompts = ai::build_prompts(request.kind, ai::build_schema_context(objects), request.question);

  // The model's name is settled before the clock starts, and an unknown mode throws here, so the
  // last branch of the provider choice below can only mean "cloud".
  if (mode == "builtin") {
    result.model = request.model_name.value_or("model.gguf");
  } else if (mode == "integrated") {
    result.model = request.settings.ollamaModel.value_or(ai::kDefaultOllamaModel);
  } else if (mode == "cloud") {
    result.model = request.settings.cloudModel.value_or("");
  } else {
    throw ai::AiError("AI mode '" + mode + "' not supported");
  }

  const auto started = std::chrono::steady_clock::now();
  ai::ProviderAnswer answer;
  if (mode == "builtin") {
    std::shared_ptr<ai::BuiltinModelProvider> provider;
    {
      // The lock covers only the copy. Held through the blocking `generate`, it would stall
      // `cancel`, which needs the same mutex; the copy also keeps the provider alive if
      // `set_builtin_provider` swaps it meanwhile.
      std::lock_guard lock(mu_);
      provider = builtin_;
    }
    ai::BuiltinRun run;
    run.model_name = request.model_name.value_or("model.gguf");
    try {
      run.model_file = models_.model_file(run.model_name);
    } catch (const ai::ModelsFolderError& e) {
      throw ai::AiError(e.message());
    }
    if (!provider) throw ai::AiError("The built-in model is not available in this build");
    // The text ends with an opened assistant turn, so the model continues with the answer itself.
    run.prompt = "<|im_start|>system\n" + prompts.system + "<|im_end|>\n<|im_start|>user\n" + prompts.user +
                 "<|im_end|>\n<|im_start|>assistant\n";
    run.progress = progress;
    // The callback holds `g` and `events` by reference, so it must not be called after
    // `generate_sql` returns.
    run.token = [&](std::string_view text) {
      if (!events) return;
      json::Value v = json::Value::object();
      v["generationId"] = g.id;
      v["tabId"] = g.tab_id ? json::Value(*g.tab_id) : json::Value(nullptr);
      v["token"] = std::string(text);
      events("ai-token", json::write_compact(v));
    };
    run.cancel = &g.token;
    answer = provider->generate(run);
  } else if (mode == "integrated") {
    progress("Asking the Ollama model " + result.model + "...");
    answer = ai::generate_ollama(client_, request.settings, prompts, &g.token);
  } else {
    progress("Asking the cloud service " + request.settings.cloudProvider.value_or("gemini") + "...");
    answer = ai::generate_cloud(client_, endpoints_, request.settings, prompts, &g.token);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  result.timeMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  // The checks run on the cleaned text, so an answer that cleans down to nothing counts as empty.
  result.sql = ai::clean_sql_response(answer.text);
  if (result.sql.empty()) throw ai::AiError("The model gave an empty answer; try again or rephrase the question");
  if (request.kind != "MongoDB" && !ai::looks_like_sql(result.sql)) {
    throw ai::AiError("The model's answer holds no SQL: " + excerpt(result.sql));
  }
  result.tokensIn = answer.tokens_in;
  result.tokensOut = answer.tokens_out;
  progress("Answer received.");
  return result;
}

}  // namespace tw
