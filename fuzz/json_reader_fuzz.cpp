// libFuzzer target for the JSON text reader: every input must keep the
// rules of json_reader_checks.hpp; a broken rule aborts with its text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "json_reader_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto broken = tw::fuzz::check_json_input(text)) {
    std::fwrite(broken->data(), 1, broken->size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  return 0;
}
