// AiManager: the AI assistant's shared parts, guarded for use from many
// command tasks at once. The HTTP client and the built-in model slot are
// added with the assistant; the cancel flag is here from the start.
#pragma once

#include <atomic>

namespace tw {

class AiManager {
 public:
  //! Asks the running generation to stop at its next safe point.
  void request_cancel() { cancel_.store(true); }
  //! Clears the flag before a new generation.
  void reset_cancel() { cancel_.store(false); }
  bool cancel_requested() const { return cancel_.load(); }

 private:
  std::atomic<bool> cancel_{false};
};

}  // namespace tw
