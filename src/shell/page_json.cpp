// Bounded parsing of the JSON text pages send.
#include "shell/page_json.hpp"

#include <stdexcept>
#include <string>

namespace tw::shell {

int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return limit + 1;
        }
        break;
      case ']':
      case '}':
        // A stray closing bracket is the parser's to report; it must not
        // hide the depth of what follows.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

JsonValue parse_page_json(std::string_view text) {
  if (json_nesting_depth(text) > kMaxPageJsonDepth) {
    throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxPageJsonDepth) + " levels");
  }
  return JsonValue::parse(text);
}

}  // namespace tw::shell
