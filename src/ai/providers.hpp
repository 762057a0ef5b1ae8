// The providers reached over HTTP: an Ollama server (/api/chat) and the
// three cloud services (Gemini generateContent, OpenAI-style chat
// completions, Anthropic messages), plus the Ollama connection test.
//
// Each call is one request and one reply through the given client, with its
// time-outs and the generation's cancel token. The API key travels only in
// a header (Gemini's too: "x-goog-api-key", never the address), and the
// model name is percent-encoded where it becomes part of a path.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/http_client.hpp"
#include "ai/prompt.hpp"
#include "models/app_settings.hpp"
#include "util/error.hpp"

namespace tw::ai {

//! A provider's failure; the message is the text the tab shows.
//! `cancelled()` is true for a generation ended by a cancel.
class AiError : public Error {
 public:
  explicit AiError(const std::string& message, bool cancelled = false) : Error(message), cancelled_(cancelled) {}
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_;
};

//! The raw answer text and the token counts of one model run.
struct ProviderAnswer {
  std::string text;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
};

//! The base addresses of the cloud services (no trailing "/"). The public
//! HTTPS hosts by default; tests and test set-ups point them elsewhere.
struct CloudEndpoints {
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string openai = "https://api.openai.com";
  std::string anthropic = "https://api.anthropic.com";

  //! The defaults, each replaced by TARNWICK_GEMINI_BASE_URL,
  //! TARNWICK_OPENAI_BASE_URL or TARNWICK_ANTHROPIC_BASE_URL when set.
  static CloudEndpoints from_environment();
};

//! The default Ollama address and model.
inline constexpr const char* kDefaultOllamaUrl = "http://127.0.0.1:11434";
inline constexpr const char* kDefaultOllamaModel = "qwen2.5:7b";

//! `text` without every "/" at its end.
std::string strip_trailing_slashes(std::string text);

//! Blocking (one request). Asks the Ollama server of `settings` for an
//! answer to `prompts`. Throws `AiError`.
ProviderAnswer generate_ollama(const HttpClient& client, const AppSettings& settings, const Prompts& prompts,
                               const CancelToken* cancel);

//! Blocking (one request). Asks the cloud service chosen by
//! `cloudProvider`. Throws `AiError`; nothing is sent without a key.
ProviderAnswer generate_cloud(const HttpClient& client, const CloudEndpoints& endpoints, const AppSettings& settings,
                              const Prompts& prompts, const CancelToken* cancel);

//! Blocking (one request). The model names of the Ollama server at `url`
//! (GET url/api/tags). Throws `AiError` with the three fixed prefixes.
std::vector<std::string> list_ollama_models(const HttpClient& client, const std::string& url);

}  // namespace tw::ai
