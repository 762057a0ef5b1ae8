// BuiltinModel: a loaded built-in model (quantized Qwen2 weights from a GGUF
// file, the tokenizer from the tokenizer.json beside it, on the CPU) and the
// generation loop over it: one batched prefill, then one token per step until
// a stop id or the step limit, with a cancel check before every forward pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/builtin/qwen2_model.hpp"
#include "ai/builtin/sampler.hpp"
#include "ai/builtin/tokenizer.hpp"

namespace tw::builtin {

//! Listeners of one generation; either may be empty. Called on the generating thread.
struct GenerationEvents {
  std::function<void(std::string_view)> progress;  //!< A progress text ("Prompt tokens: 12").
  std::function<void(std::string_view)> token;     //!< The text one generated token completes (may be empty).
};

//! How tokens are picked: greedy by default (seed 1337, no temperature).
struct SamplingSettings {
  uint64_t seed = 1337;               //!< Seed of the draws.
  std::optional<double> temperature;  //!< Absent or below 1e-7: greedy.
  std::optional<double> top_p;        //!< Nucleus bound, when set.
};

//! What a finished generation answers.
struct Generation {
  std::string answer;       //!< The generated text (stop tokens left out).
  uint32_t tokens_in = 0;   //!< Prompt tokens.
  uint32_t tokens_out = 0;  //!< Generated tokens in the answer.
};

//! A generation's answer or its error text.
struct GenerationResult {
  std::optional<Generation> value;  //!< Set on success.
  std::string error;                //!< Set on failure.
};

class BuiltinModel;
//! A load's model or its error text.
struct LoadResult {
  std::unique_ptr<BuiltinModel> model;  //!< Set on success.
  std::string error;                    //!< Set on failure.
};

class BuiltinModel {
 public:
  //! Blocking. Opens the GGUF file, reads it, builds the weights, then reads
  //! "tokenizer.json" from the same folder. Each failure answers its fixed
  //! text ("Failed to open model file: …", "Failed to read GGUF file: …",
  //! "Failed to load model weights: …", the missing-tokenizer text, "Failed
  //! to load tokenizer: …"). `threads` 0 uses every core.
  static LoadResult load(const std::filesystem::path& model_path, unsigned threads = 0);

  //! Blocking, not reentrant (the caller serialises calls on one model).
  //! Encodes `prompt` (special tokens matched), prefills it at position 0,
  //! then samples up to 1 + `step_limit` tokens, ending early at a stop id.
  //! `cancel` is read before the prefill and before every later step; once
  //! set, the call answers "Generation cancelled by user".
  GenerationResult generate(std::string_view prompt, const GenerationEvents& events, const std::atomic<bool>& cancel,
                            size_t step_limit = 512, const SamplingSettings& sampling = {});

  //! The weights (tests read logits directly).
  Qwen2Model& weights() { return *weights_; }
  //! The tokenizer.
  const Tokenizer& tokenizer() const { return *tokenizer_; }

 private:
  BuiltinModel() = default;
  std::unique_ptr<Qwen2Model> weights_;
  std::unique_ptr<Tokenizer> tokenizer_;
};

//! The one loaded model of a process and the path it came from. A generation
//! reuses the model when the path text is the same and loads the other file
//! otherwise; a failed load keeps the earlier model. Generations run one at a
//! time: a second call waits until the first has returned.
class BuiltinModelSlot {
 public:
  //! Blocking. Loads when needed (sending "Loading local model <name> (this
  //! may take a moment)..." and "Model loaded." through `events.progress`),
  //! then generates with a step limit of 512. Takes the slot's lock for the
  //! whole call.
  GenerationResult generate(const std::filesystem::path& model_path, std::string_view display_name,
                            std::string_view prompt, const GenerationEvents& events, const std::atomic<bool>& cancel,
                            const SamplingSettings& sampling = {});
  //! The path text of the loaded model, or nothing. Takes the slot's lock.
  std::optional<std::string> loaded_path();

 private:
  std::mutex mutex_;  // held for a whole generation: calls never interleave
  std::unique_ptr<BuiltinModel> model_;
  std::optional<std::string> path_text_;
};

}  // namespace tw::builtin
