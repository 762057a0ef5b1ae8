// Reading a saved sslMode; see ssl_mode.hpp.
#include "db/common/ssl_mode.hpp"

#include <array>

#include <cctype>
#include "db/common/db_error.hpp"

namespace tw::db {
namespace {

// Reads a saved mode in two steps: the text is brought to one spelling and looked up in this
// table, then the mode found must also be one the calling driver offers. Names here must be in
// lower case, without blanks and with "-" for "_", or no text could match them.
constexpr std::array<std::pair<std::string_view, SslMode>, 11> kNames{{
    {"disable", SslMode::Disabled},
    {"disabled", SslMode::Disabled},
    {"allow", SslMode::Allow},
    {"prefer", SslMode::Preferred},
    {"preferred", SslMode::Preferred},
    {"require", SslMode::Required},
    {"required", SslMode::Required},
    {"verify-ca", SslMode::VerifyCa},
    {"verify-full", SslMode::VerifyFull},
    {"verify-identity", SslMode::VerifyFull},
    {"", SslMode::LibraryDefault},
}};

std::string expected_text(std::span<const OfferedSslMode> offered) {
  std::string out;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // The last name is joined by " or ", earlier ones by ", ": three names read "a, b or c".
    if (i > 0) out += i + 1 == offered.size() ? " or " : ", ";
    out += offered[i].second;
  }
  return out;
}

}  // namespace

SslMode parse_ssl_mode(const std::optional<std::string>& text, std::span<const OfferedSslMode> offered) {
  if (!text) return SslMode::LibraryDefault;
  std::string t;
  for (char c : *text) {
    if (c == ' ') continue;
    // The cast matters: `tolower` is undefined for a negative `char`.
    t.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (const auto& [name, mode] : kNames) {
    if (t != name) continue;
    if (mode == SslMode::LibraryDefault) return mode;
    for (const auto& [m, shown] : offered) {
      if (m == mode) return mode;
    }
    // A known mode the driver does not offer gets the same refusal as an unknown word.
    break;
  }
  throw DbError("Unknown sslMode \"" + *text + "\": expected " + expected_text(offered));
}

}  // namespace tw::db
