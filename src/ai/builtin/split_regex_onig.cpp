// The pre-tokenizer's regex through Oniguruma, in the text module (see
// text_module.hpp). A regex keeps the match region of its searches, so a
// search allocates nothing.
#include <oniguruma.h>

#include <mutex>

#include "ai/builtin/text_module.hpp"

namespace {

struct OnigSplitRegex {
  OnigRegex regex = nullptr;
  OnigRegion* region = nullptr;
};

void init_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

extern "C" void* tarnwick_text_regex_new(const char* pattern, std::size_t size, std::string& error) {
  init_oniguruma();
  OnigRegex reg = nullptr;
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const UChar*>(pattern);
  int r = onig_new(&reg, p, p + size, ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PERL_NG, &info);
  if (r != ONIG_NORMAL) {
    UChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(msg, r, &info);
    error = reinterpret_cast<const char*>(msg);
    return nullptr;
  }
  OnigRegion* region = onig_region_new();
  if (region == nullptr) {
    onig_free(reg);
    error = "out of memory";
    return nullptr;
  }
  return new OnigSplitRegex{reg, region};
}

extern "C" int tarnwick_text_regex_search(void* regex, const char* text, std::size_t size, std::size_t from,
                                          std::size_t& begin, std::size_t& end) {
  auto* re = static_cast<OnigSplitRegex*>(regex);
  const auto* start = reinterpret_cast<const UChar*>(text);
  const UChar* stop = start + size;
  int r = onig_search(re->regex, start, stop, start + from, stop, re->region, ONIG_OPTION_NONE);
  if (r == ONIG_MISMATCH) return 0;
  if (r < 0) return -1;
  begin = static_cast<std::size_t>(re->region->beg[0]);
  end = static_cast<std::size_t>(re->region->end[0]);
  return 1;
}

extern "C" void tarnwick_text_regex_free(void* regex) {
  auto* re = static_cast<OnigSplitRegex*>(regex);
  if (re == nullptr) return;
  onig_region_free(re->region, 1);
  onig_free(re->regex);
  delete re;
}
