// The unreadable-file text; see unreadable_file.hpp.
#include "util/unreadable_file.hpp"

namespace tw {

std::string unreadable_file_text(const std::filesystem::path& file, std::string_view reason, std::string_view remedy) {
  std::string text = file.string();
  text += " cannot be read (";
  text += reason;
  text += "). ";
  text += remedy;
  return text;
}

}  // namespace tw
