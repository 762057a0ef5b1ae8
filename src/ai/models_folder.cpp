// The models folder; see models_folder.hpp.
#include "ai/models_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tw::ai {
namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

fs::path ModelsFolder::path() const {
  fs::path home;
  if (home_) {
    home = *home_;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    throw ModelsFolderError(kNoHomeDir);
  }
  return home / ".tarnlink" / "models";
}

fs::path ModelsFolder::ensure() const {
  fs::path dir = path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw ModelsFolderError(ec.message());
  }
  return dir;
}

std::vector<std::string> ModelsFolder::list_models() const {
  const fs::path dir = path();
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The type as the listing reports it: a link is not followed.
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(st)) continue;
    std::string name = it->path().filename().string();
    if (ends_with(name, ".gguf")) out.push_back(std::move(name));
  }
  return out;
}

fs::path ModelsFolder::model_file(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      !ends_with(name, ".gguf")) {
    throw ModelsFolderError("The model name must be a file name ending in \".gguf\" inside the models folder");
  }
  const fs::path dir = path();
  const fs::path file = dir / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) throw ModelsFolderError("Model file not found: " + file.string());
  // A link that leads out of the folder is refused like a path would be.
  const fs::path real_dir = fs::canonical(dir, ec);
  fs::path real_file = ec ? fs::path() : fs::canonical(file, ec);
  // A folder of that name passes: opening it is the load's own failure
  // ("Failed to open model file: Is a directory").
  const fs::file_status st = ec ? fs::file_status() : fs::status(real_file, ec);
  if (ec || real_file.parent_path() != real_dir || !(fs::is_regular_file(st) || fs::is_directory(st))) {
    throw ModelsFolderError("The model file must be a file inside the models folder: " + name);
  }
  return real_file;
}

}  // namespace tw::ai
