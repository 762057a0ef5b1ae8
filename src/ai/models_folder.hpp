// The models folder: `.tarnlink/models` in the user's home folder, where the
// built-in model files (GGUF, with tokenizer.json beside them) lie. Listing
// it, creating it, and turning a model name from a window into a file path
// that cannot lead anywhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tw::ai {

//! The error text when the home folder is unknown.
inline constexpr const char* kNoHomeDir = "Could not find home directory";

//! A models-folder operation that failed; the message is the answer.
struct ModelsFolderError : Error {
  using Error::Error;
};

class ModelsFolder {
 public:
  //! The folder below `home`; without one, below $HOME, else the account's
  //! home folder from the password database.
  explicit ModelsFolder(std::optional<std::filesystem::path> home = std::nullopt) : home_(std::move(home)) {}

  //! Non-blocking. The folder's path; throws `ModelsFolderError(kNoHomeDir)`.
  std::filesystem::path path() const;

  //! Blocking. The folder, created with its parents when missing. Throws
  //! `ModelsFolderError` with the OS text when it cannot be created.
  std::filesystem::path ensure() const;

  //! Blocking (one folder scan). The names of the regular files (not links,
  //! not folders) whose names end in ".gguf", in listing order; a missing
  //! or unreadable folder lists nothing. Never creates the folder.
  std::vector<std::string> list_models() const;

  //! Blocking. The file of model `name` inside the folder: a bare file name
  //! ending in ".gguf" (no "/", "\\", NUL, "." or ".."), whose resolved
  //! parent is the folder itself (a folder of that name passes too: the
  //! load then fails to open it). Throws `ModelsFolderError` with a clear
  //! text for a refused name or a file that does not exist.
  std::filesystem::path model_file(const std::string& name) const;

 private:
  std::optional<std::filesystem::path> home_;
};

}  // namespace tw::ai
