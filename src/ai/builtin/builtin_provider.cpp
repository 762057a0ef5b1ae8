// BuiltinProvider; see builtin_provider.hpp.
#include "ai/builtin/builtin_provider.hpp"

#include <atomic>

namespace tw::builtin {

ai::ProviderAnswer BuiltinProvider::generate(const ai::BuiltinRun& run) {
  // The token's hook only sets the flag: it runs on the cancelling thread,
  // which must not wait for the step in progress.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  CancelRegistration hook;
  if (run.cancel) hook = run.cancel->on_cancel([cancelled] { cancelled->store(true); });
  GenerationEvents events{run.progress, run.token};
  GenerationResult result = slot_.generate(run.model_file, run.model_name, run.prompt, events, *cancelled);
  hook.reset();
  if (!result.value) throw ai::AiError(result.error, cancelled->load() && result.error == ai::kGenerationCancelled);
  return {std::move(result.value->answer), result.value->tokens_in, result.value->tokens_out};
}

}  // namespace tw::builtin
