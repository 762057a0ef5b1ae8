// The pre-tokenizer's regex through Oniguruma, in the text module (see
// text_module.hpp). Each search has a match region of its own: a compiled
// regex is only read once made.
#include <oniguruma.h>

#include <mutex>

#include "ai/builtin/text_module.hpp"

namespace {

// Puts Oniguruma behind C-linkage functions that compile a UTF-8 pattern into an opaque handle,
// search with it and free it. The caller owns the handle in between. Compiling sets the library up
// first, once per process, so a search, which needs a handle, relies on that having happened.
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
  return reg;
}

// Returns 1 for a match, 0 for none and -1 for an error; begin and end are written only on 1.
extern "C" int tarnwick_text_regex_search(void* regex, const char* text, std::size_t size, std::size_t from,
                                          std::size_t& begin, std::size_t& end) {
  const auto* start = reinterpret_cast<const UChar*>(text);
  const UChar* stop = start + size;
  OnigRegion region;
  onig_region_init(&region);
  // The search gets the whole text and a later starting point, so lookbehind can see bytes before
  // `from` and offsets count from the start of the text.
  int r = onig_search(static_cast<OnigRegex>(regex), start, stop, start + from, stop, &region, ONIG_OPTION_NONE);
  int found = r == ONIG_MISMATCH ? 0 : r < 0 ? -1 : 1;
  if (found > 0) {
    begin = static_cast<std::size_t>(region.beg[0]);
    end = static_cast<std::size_t>(region.end[0]);
  }
  // 0 frees the region's arrays but not the struct, which is on the stack.
  onig_region_free(&region, 0);
  return found;
}

extern "C" void tarnwick_text_regex_free(void* regex) {
  if (regex != nullptr) onig_free(static_cast<OnigRegex>(regex));
}
