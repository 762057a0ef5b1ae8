// BuiltinModelProvider: the contract of a model run inside the application
// (a quantized model on the CPU). The AI manager holds at most one; a build
// without one answers that the built-in model is not available. The
// manager has already confined the model file to the models folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ai/providers.hpp"
#include "app/runtime.hpp"

namespace tw::ai {

//! One run of the built-in model.
struct BuiltinRun {
  std::string prompt;                              // the whole ChatML prompt
  std::filesystem::path model_file;                // checked: a .gguf file inside the models folder
  std::string model_name;                          // the file name, for progress texts
  std::function<void(std::string_view)> progress;  // sends one "ai-progress" text
  std::function<void(std::string_view)> token;     // sends one "ai-token" text
  const CancelToken* cancel = nullptr;             // checked before the prefill and each token
};

class BuiltinModelProvider {
 public:
  virtual ~BuiltinModelProvider() = default;
  //! Blocking for the whole run (loading the model included). Answers the
  //! raw answer and its counts; throws `AiError` (cancelled() set when the
  //! run stopped on `run.cancel`). May be called from many threads; the
  //! provider serializes runs on one loaded model itself.
  virtual ProviderAnswer generate(const BuiltinRun& run) = 0;
};

}  // namespace tw::ai
