// The texts of the kit's pools and sessions; see session_texts.hpp.
#include "db/common/session_texts.hpp"

namespace tw::kit {

std::string too_many_sessions_text(std::size_t max_sessions) {
  return "Too many editor tabs work on this connection at once (at most " + std::to_string(max_sessions) +
         " have their own server session); close a tab and try again.";
}

}  // namespace tw::kit
