// BuiltinProvider: the built-in model as the AI manager's provider. It keeps
// the one loaded model (BuiltinModelSlot: reloaded only when another file is
// asked for) and turns a run's cancel token into the flag the generation
// loop reads before its prefill and before every step, so a cancel ends the
// run within one step. Runs never interleave: a second one waits for the
// first and then runs on its own, with its own events.
#pragma once

#include "ai/builtin/builtin_model.hpp"
#include "ai/builtin_model.hpp"

namespace tw::builtin {

class BuiltinProvider final : public ai::BuiltinModelProvider {
 public:
  //! Blocking for the whole run, loading included. Throws `ai::AiError`
  //! with the load's or the generation's text (cancelled() set when the
  //! run ended on its cancel token).
  ai::ProviderAnswer generate(const ai::BuiltinRun& run) override;

  //! The path text of the loaded model, or nothing (waits for a running
  //! generation).
  std::optional<std::string> loaded_path() { return slot_.loaded_path(); }

 private:
  BuiltinModelSlot slot_;
};

}  // namespace tw::builtin
