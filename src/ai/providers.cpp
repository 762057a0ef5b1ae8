// The HTTP providers; see providers.hpp.
#include "ai/providers.hpp"

#include <cstdlib>

#include "ai/records.hpp"
#include "app/text.hpp"
#include "util/secret_store.hpp"
#include "util/percent_encode.hpp"

namespace tw::ai {
namespace {

// The address as error texts may show it: never its query string.
std::string shown_address(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Leaves the headers and the secrets unset; a caller that sends a key has to fill in both before
// the request goes to `exchange`.
HttpRequest json_post(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// Sends `request`; a failure to send or read becomes an `AiError` with the
// client's text, a cancel one marked as such.
HttpResponse exchange(const HttpClient& client, const HttpRequest& request, const CancelToken* cancel) {
  // Only `HttpError` is turned into an `AiError` here. The cancelled flag has to be carried over,
  // because the caller can tell a stopped generation from a broken connection only through
  // `AiError::cancelled()`. A reply with an error status is returned normally, so every caller
  // tests `success` itself.
  try {
    return client.send(request, cancel);
  } catch (const HttpError& e) {
    throw AiError(e.message(), e.cancelled());
  }
}

// Any 2xx counts as success. 199 and 300 do not, so a redirect that reaches this point is reported
// as a refusal along with its body.
bool success(long status) { return status >= 200 && status <= 299; }

// The body of a refused request as the error shows it: unchanged, but for
// the request's secrets; "Unknown error" when it is not text.
std::string error_body(const HttpResponse& reply, const HttpRequest& request) {
  // The body becomes part of a message shown in the tab, so bytes that are not valid UTF-8 are
  // replaced as a whole instead of being passed on in part.
  if (!is_valid_utf8(reply.body)) return "Unknown error";
  return redact(reply.body, request.secrets);
}

// `T` read from a successful reply's body, or the read failure as text.
template <class T>
T read_reply(const HttpResponse& reply, const HttpRequest& request) {
  // A missing required key or a value of the wrong kind ends up here just as broken JSON does,
  // since the record readers raise `JsonError` for them. The complete message goes through
  // `redact`, including the reader's own text.
  try {
    return json::read_text<T>(reply.body);
  } catch (const json::JsonError& e) {
    throw AiError(redact("The answer of " + request.method + " " + shown_address(request.url) +
                             " is not the expected JSON: " + e.message(),
                         request.secrets));
  }
}

// Each prompt is rounded up on its own: a system prompt of 10 code points and a question of 5 give
// 3 + 2 = 5, where the joined text of 15 would give 4.
std::uint32_t two_estimates(const Prompts& p) { return estimate_tokens(p.system) + estimate_tokens(p.user); }

// A reported count when present and not 0, else the estimate.
std::uint32_t count_or(const std::optional<std::uint32_t>& reported, std::uint32_t estimate) {
  // A service that reports 0 is treated like one that reports nothing, so the shown count then
  // comes from the text length.
  return reported && *reported != 0 ? *reported : estimate;
}

// Returns a reference into `settings`, which must therefore outlive its use. A key that was never
// saved and a saved key that cannot be unlocked give different messages, since the user has to act
// differently. Each cloud function calls this first, so a refusal happens before a request is
// built.
const std::string& key_or_fail(const AppSettings& settings, const char* missing) {
  if (!settings.cloudApiKey) throw AiError(missing);
  if (is_locked_secret(settings.cloudApiKey)) {
    throw AiError(
        "The saved API key cannot be read right now (keyring locked or key file missing); enter it again "
        "in the AI settings");
  }
  return *settings.cloudApiKey;
}

// Unlike the other two cloud calls, this one builds and reads its JSON as a free tree instead of
// through the records, so keys with unexpected kinds are skipped over and only a missing answer
// text is an error.
ProviderAnswer gemini(const HttpClient& client, const CloudEndpoints& endpoints, const AppSettings& settings,
                      const Prompts& prompts, const CancelToken* cancel) {
  const std::string& key = key_or_fail(settings, "Gemini API key missing");
  const std::string model = settings.cloudModel.value_or("gemini-1.5-flash");
  json::Value body = json::Value::object();
  // The resulting shape is {"system_instruction": {"parts": [{"text": …}]}}. The explicit `array`
  // keeps the single part inside a list.
  body["system_instruction"] = json::Value{{"parts", json::Value::array({json::Value{{"text", prompts.system}}})}};
  json::Value content = json::Value::object();
  content["role"] = "user";
  content["parts"] = json::Value::array({json::Value{{"text", prompts.user}}});
  // The conversation is a list holding one user turn; the system prompt is not among the turns.
  body["contents"] = json::Value::array({content});
  // Only the model name is encoded; the ":generateContent" suffix is part of the path syntax and
  // stays outside. The default model gives a path ending in
  // "/models/gemini-1.5-flash:generateContent".
  HttpRequest request = json_post(
      strip_trailing_slashes(endpoints.gemini) + "/v1beta/models/" + percent_encode(model) + ":generateContent",
      json::write_compact(body));
  request.headers = {{"x-goog-api-key", key}, {"Content-Type", "application/json"}};
  // Must be set before the reply is handled, because `error_body` removes from the shown text just
  // what is listed here.
  request.secrets = {key};
  HttpResponse reply = exchange(client, request, cancel);
  if (!success(reply.status)) throw AiError("Gemini API error: " + error_body(reply, request));
  json::Value tree;
  try {
    tree = json::parse(reply.body);
  } catch (const json::JsonError& e) {
    throw AiError("The answer of POST " + shown_address(request.url) + " is not JSON: " + e.message());
  }
  // A path that leads nowhere reads as absent.
  auto at = [](const json::Value* v, const char* key) -> const json::Value* {
    // Accepts null, so lookups can be nested without a test between them; the first step that
    // fails makes the whole chain null.
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
  };
  auto first = [](const json::Value* v) -> const json::Value* {
    // An empty list gives null as well, which keeps the index 0 in range.
    return v && v->is_array() && !v->empty() ? &(*v)[0] : nullptr;
  };
  // Follows candidates[0].content.parts[0].text. Further candidates and further parts are not
  // read.
  const json::Value* text = at(first(at(at(first(at(&tree, "candidates")), "content"), "parts")), "text");
  if (!text || !text->is_string()) throw AiError("Failed to extract text from Gemini response");
  ProviderAnswer answer;
  answer.text = text->get<std::string>();
  auto count = [](const json::Value* v) -> std::optional<std::uint32_t> {
    // A count written as text or as a fraction is treated as absent and leads to the estimate,
    // without failing the reply.
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    const std::int64_t n = v->get<std::int64_t>();
    // A negative count is meaningless, so it too falls back to the estimate.
    if (n < 0) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  };
  const json::Value* usage = at(&tree, "usageMetadata");
  // A reported 0 is kept here, unlike in `count_or`. When "usageMetadata" is absent, `usage` is
  // null and both lookups give the estimates.
  answer.tokens_in = count(at(usage, "promptTokenCount")).value_or(two_estimates(prompts));
  answer.tokens_out = count(at(usage, "candidatesTokenCount")).value_or(estimate_tokens(answer.text));
  return answer;
}

// Also serves other servers that speak the same protocol, through the base address in the
// settings.
ProviderAnswer openai(const HttpClient& client, const CloudEndpoints& endpoints, const AppSettings& settings,
                      const Prompts& prompts, const CancelToken* cancel) {
  const std::string& key = key_or_fail(settings, "OpenAI API key missing");
  OpenAiRequest body;
  body.model = settings.cloudModel.value_or("gpt-4o-mini");
  body.messages = {{"system", prompts.system}, {"user", prompts.user}};
  // An empty base address in the settings counts as unset. The slashes are removed before the
  // version test below, so "…/v1/" is recognised just like "…/v1".
  std::string base = strip_trailing_slashes(
      settings.cloudBaseUrl && !settings.cloudBaseUrl->empty() ? *settings.cloudBaseUrl : endpoints.openai);
  // The standard address is often given with its version ("…/v1"), as the
  // service's own documents write it: the version is not added twice.
  const bool names_version = base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0;
  // Both "…" and "…/v1" lead to "…/v1/chat/completions".
  HttpRequest request =
      json_post(base + (names_version ? "/chat/completions" : "/v1/chat/completions"), json::write_compact(body));
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.secrets = {key};
  HttpResponse reply = exchange(client, request, cancel);
  if (!success(reply.status)) throw AiError("OpenAI API error: " + error_body(reply, request));
  auto parsed = read_reply<OpenAiResponse>(reply, request);
  // This check is what makes reading `choices[0]` valid below. An empty message text inside a
  // choice is not refused here.
  if (parsed.choices.empty()) throw AiError("Empty response from OpenAI");
  ProviderAnswer answer;
  answer.text = parsed.choices[0].message.content;
  // A reply without usage becomes a record with both counts absent, so one path covers a missing
  // record and a missing count.
  const OpenAiUsage usage = parsed.usage.value_or(OpenAiUsage{});
  answer.tokens_in = count_or(usage.prompt_tokens, two_estimates(prompts));
  answer.tokens_out = count_or(usage.completion_tokens, estimate_tokens(answer.text));
  return answer;
}

ProviderAnswer claude(const HttpClient& client, const CloudEndpoints& endpoints, const AppSettings& settings,
                      const Prompts& prompts, const CancelToken* cancel) {
  const std::string& key = key_or_fail(settings, "Anthropic API key missing");
  // `max_tokens` keeps the record's default of 1024, which limits the length of the answer.
  ClaudeRequest body;
  body.model = settings.cloudModel.value_or("claude-haiku-4-5-20251001");
  // The system prompt travels in its own field, so the message list holds the user's turn alone.
  body.system = prompts.system;
  body.messages = {{"user", prompts.user}};
  HttpRequest request =
      json_post(strip_trailing_slashes(endpoints.anthropic) + "/v1/messages", json::write_compact(body));
  request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
  request.secrets = {key};
  HttpResponse reply = exchange(client, request, cancel);
  if (!success(reply.status)) throw AiError("Anthropic API error: " + error_body(reply, request));
  auto parsed = read_reply<ClaudeResponse>(reply, request);
  const ClaudeContent* block = nullptr;
  // The content is a list of blocks of several types; the first one marked "text" is taken and the
  // search stops there.
  for (const auto& c : parsed.content) {
    if (c.type == "text") {
      block = &c;
      break;
    }
  }
  // The text is optional in the record, so it is tested before it is dereferenced. A first text
  // block without text is an error even if a later block has one.
  if (!block || !block->text) throw AiError("Empty response from Claude");
  ProviderAnswer answer;
  answer.text = *block->text;
  const ClaudeUsage usage = parsed.usage.value_or(ClaudeUsage{});
  answer.tokens_in = count_or(usage.input_tokens, two_estimates(prompts));
  answer.tokens_out = count_or(usage.output_tokens, estimate_tokens(answer.text));
  return answer;
}

}  // namespace

// The variables are read at the time of the call, so later changes affect only newly made values.
CloudEndpoints CloudEndpoints::from_environment() {
  CloudEndpoints e;
  auto take = [](const char* name, std::string& into) {
    // A variable set to the empty text leaves the default in place. Trailing slashes are kept here
    // and removed when a request address is built.
    if (const char* v = std::getenv(name); v && *v) into = v;
  };
  take("TARNWICK_GEMINI_BASE_URL", e.gemini);
  take("TARNWICK_OPENAI_BASE_URL", e.openai);
  take("TARNWICK_ANTHROPIC_BASE_URL", e.anthropic);
  return e;
}

// Lets callers append a path that starts with "/" without doubling it: "a//" becomes "a", and a
// text of slashes alone becomes empty.
std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

ProviderAnswer generate_ollama(const HttpClient& client, const AppSettings& settings, const Prompts& prompts,
                               const CancelToken* cancel) {
  // `stream` stays false from the record's default; `read_reply` below needs the answer as one
  // JSON document.
  OllamaChatRequest body;
  body.model = settings.ollamaModel.value_or(kDefaultOllamaModel);
  body.messages = {{"system", prompts.system}, {"user", prompts.user}};
  HttpRequest request = json_post(strip_trailing_slashes(settings.ollamaUrl.value_or(kDefaultOllamaUrl)) + "/api/chat",
                                  json::write_compact(body));
  request.headers = {{"Content-Type", "application/json"}};
  HttpResponse reply = exchange(client, request, cancel);
  if (!success(reply.status)) throw AiError("Ollama error: " + error_body(reply, request));
  auto parsed = read_reply<OllamaChatResponse>(reply, request);
  ProviderAnswer answer;
  answer.text = parsed.message.content;
  // Here a reported 0 is taken as it stands; only an absent count is estimated.
  answer.tokens_in = parsed.prompt_eval_count.value_or(two_estimates(prompts));
  answer.tokens_out = parsed.eval_count.value_or(estimate_tokens(answer.text));
  return answer;
}

ProviderAnswer generate_cloud(const HttpClient& client, const CloudEndpoints& endpoints, const AppSettings& settings,
                              const Prompts& prompts, const CancelToken* cancel) {
  // With no provider chosen, Gemini is used. The names are compared exactly, so "OpenAI" would
  // reach the error at the end, before anything is sent.
  const std::string provider = settings.cloudProvider.value_or("gemini");
  if (provider == "gemini") return gemini(client, endpoints, settings, prompts, cancel);
  if (provider == "openai") return openai(client, endpoints, settings, prompts, cancel);
  if (provider == "claude") return claude(client, endpoints, settings, prompts, cancel);
  throw AiError("Cloud provider '" + provider + "' is not supported");
}

// Calls the client directly instead of through `exchange` and `read_reply`, so that each kind of
// failure gets its own prefix. No cancel token is passed.
std::vector<std::string> list_ollama_models(const HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.url = strip_trailing_slashes(url) + "/api/tags";
  HttpResponse reply;
  try {
    reply = client.send(request);
  } catch (const HttpError& e) {
    throw AiError("Failed to connect to Ollama: " + e.message());
  }
  if (!success(reply.status)) {
    // Shows the status number and its reason, not the body.
    throw AiError("Ollama server returned error: " + std::to_string(reply.status) + " " + status_reason(reply.status));
  }
  OllamaTags tags;
  try {
    tags = json::read_text<OllamaTags>(reply.body);
  } catch (const json::JsonError& e) {
    throw AiError("Failed to parse Ollama response: " + e.message());
  }
  std::vector<std::string> names;
  names.reserve(tags.models.size());
  // The names are moved out of the local `tags`, in the server's order; a server without models
  // gives an empty list.
  for (auto& m : tags.models) names.push_back(std::move(m.name));
  return names;
}

}  // namespace tw::ai
