// The texts of the statement run; see statement_run.hpp.
#include "db/common/statement_run.hpp"

namespace tw::kit {

void throw_cancelled() { throw DbError(std::string(kCancelled)); }

std::string switch_failure_prefix(std::string_view what, std::string_view name) {
  std::string out = "Failed to switch ";
  out += what;
  out += " context to `";
  out += name;
  out += "`: ";
  return out;
}

}  // namespace tw::kit
