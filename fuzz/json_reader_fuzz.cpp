// libFuzzer target for the JSON text reader.
//
// Any input must either read or fail with a JsonError whose text ends with
// " at line L column C"; nothing else may escape and nothing may crash. What
// reads must also survive a write and a second read unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "models/app_settings.hpp"
#include "models/connection.hpp"

namespace {

bool ends_with_position(const std::string& text) {
  // " at line <digits> column <digits>" at the very end.
  std::size_t i = text.size();
  auto digits_back = [&]() {
    const std::size_t end = i;
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    return i < end;
  };
  auto word_back = [&](std::string_view w) {
    if (i < w.size() || text.compare(i - w.size(), w.size(), w) != 0) return false;
    i -= w.size();
    return true;
  };
  return digits_back() && word_back(" column ") && digits_back() && word_back(" at line ");
}

[[noreturn]] void die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

template <class Fn>
void expect_positioned(Fn&& fn) {
  try {
    fn();
  } catch (const tw::json::JsonError& e) {
    if (!ends_with_position(e.what())) die("error without position", e.what());
  }
}

template <class T>
void round_trip(std::string_view text) {
  expect_positioned([&] {
    const T first = tw::json::read_text<T>(text);
    const T again = tw::json::read_text<T>(tw::json::write_compact(first));
    if (!(again == first)) die("compact round trip changed the record", std::string(text));
    const T pretty = tw::json::read_text<T>(tw::json::write_pretty(first));
    if (!(pretty == first)) die("pretty round trip changed the record", std::string(text));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_positioned([&] {
    const tw::json::Value v = tw::json::parse(text);
    if (tw::json::parse(tw::json::write_compact(v)) != v) die("compact round trip changed the value", std::string(text));
    if (tw::json::parse(tw::json::write_pretty(v)) != v) die("pretty round trip changed the value", std::string(text));
  });
  round_trip<tw::ConnectionConfig>(text);
  round_trip<std::vector<tw::ConnectionConfig>>(text);
  round_trip<tw::AppSettings>(text);
  return 0;
}
