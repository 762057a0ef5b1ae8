// The application handle: managed state and the desktop shell's services.
//
// Managed state is a registry of manager objects keyed by their type,
// written only during `setup_app` and kept until the process ends. Command
// handlers fetch what they need by type; the shell services (events,
// windows, folders) go through `ShellHost`, implemented by the GTK shell in
// the application and by a headless stand-in in tarnwick-invoke and tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "util/app_identifier.hpp"

namespace tw {

//! A webview window to open at one of the front end's routes.
struct WindowOptions {
  std::string label;
  std::string url;  // a route of the embedded front end, e.g. "/settings?window=true"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool center = false;
};

//! The services of the desktop shell that the back end uses.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  //! Non-blocking, any thread. Delivers event `name` with the compact JSON
  //! text `payload` to every window.
  virtual void emit(const std::string& name, const std::string& payload) = 0;

  //! Blocking until the window exists or failed. Answers the shell's error
  //! text on failure (a window with that label already exists, say).
  virtual std::optional<std::string> open_window(const WindowOptions& options) = 0;

  //! The per-user application configuration folder, or nullopt with the
  //! cause in `why` when it cannot be determined.
  virtual std::optional<std::filesystem::path> app_config_dir(std::string& why) = 0;

  //! Non-blocking (the file manager is started, not waited for). Shows the
  //! existing folder `dir` in the desktop's file manager, opened by its
  //! file URI (never through a shell command); answers the error text on
  //! failure. Without a desktop there is nothing to show: nullopt.
  virtual std::optional<std::string> open_folder(const std::filesystem::path& dir) { return std::nullopt; }
};

//! Shell stand-in for tarnwick-invoke and the tests: events go to a
//! callback, windows are refused, folders come from the environment.
class HeadlessShell : public ShellHost {
 public:
  using EventSink = std::function<void(const std::string&, const std::string&)>;
  explicit HeadlessShell(EventSink sink = {}) : sink_(std::move(sink)) {}
  void emit(const std::string& name, const std::string& payload) override;
  std::optional<std::string> open_window(const WindowOptions& options) override;
  std::optional<std::filesystem::path> app_config_dir(std::string& why) override;

 private:
  EventSink sink_;
};

//! Per-user configuration folder on Linux: $XDG_CONFIG_HOME (else
//! ~/.config) joined with the application identifier.
std::optional<std::filesystem::path> xdg_app_config_dir(std::string& why);

class App {
 public:
  explicit App(std::shared_ptr<ShellHost> shell) : shell_(std::move(shell)) {}

  //! Registers `value` as managed state of type T. A type already present
  //! keeps its first value; the new one is dropped.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    state_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }

  //! The registered value of type T, or null when none is.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  ShellHost& shell() const { return *shell_; }

  //! Non-blocking. Emits an event to every window.
  void emit(const std::string& name, const std::string& payload) const { shell_->emit(name, payload); }

 private:
  std::shared_ptr<ShellHost> shell_;
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace tw
