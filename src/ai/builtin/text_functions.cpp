// nfc_normalize and SplitRegex: forwarders to the text module's entry points
// (text_module.hpp), which load the module on their first call.
#include "ai/builtin/builtin_error.hpp"
#include "ai/builtin/nfc.hpp"
#include "ai/builtin/split_regex.hpp"
#include "ai/builtin/text_module.hpp"
#include "util/module.hpp"

// Defined when the program links the text module's code in (the tests).
extern "C" decltype(tarnwick_text_nfc) tarnwick_text_nfc __attribute__((weak));
extern "C" decltype(tarnwick_text_regex_new) tarnwick_text_regex_new __attribute__((weak));
extern "C" decltype(tarnwick_text_regex_search) tarnwick_text_regex_search __attribute__((weak));
extern "C" decltype(tarnwick_text_regex_free) tarnwick_text_regex_free __attribute__((weak));

namespace tw::builtin {
namespace {

const ModuleEntry<decltype(tarnwick_text_nfc)> kNfc{tarnwick_text_nfc, kTextModuleFile, "tarnwick_text_nfc"};
const ModuleEntry<decltype(tarnwick_text_regex_new)> kRegexNew{tarnwick_text_regex_new, kTextModuleFile,
                                                               "tarnwick_text_regex_new"};
const ModuleEntry<decltype(tarnwick_text_regex_search)> kRegexSearch{tarnwick_text_regex_search, kTextModuleFile,
                                                                     "tarnwick_text_regex_search"};
const ModuleEntry<decltype(tarnwick_text_regex_free)> kRegexFree{tarnwick_text_regex_free, kTextModuleFile,
                                                                 "tarnwick_text_regex_free"};

template <class Fn>
Fn* text_entry(const ModuleEntry<Fn>& entry) {
  return entry.template get_or_throw<std::runtime_error>("The text functions could not be loaded: ");
}

}  // namespace

std::string nfc_normalize(std::string_view text) {
  std::string out;
  text_entry(kNfc)(text.data(), text.size(), out);
  return out;
}

SplitRegex::SplitRegex(const std::string& pattern) {
  std::string error;
  regex_ = text_entry(kRegexNew)(pattern.data(), pattern.size(), error);
  if (regex_ == nullptr) fail("pre-tokenizer regex does not compile: " + error);
}

SplitRegex::~SplitRegex() {
  // The module is loaded by now: it made the regex.
  try {
    kRegexFree.get()(regex_);
  } catch (const ModuleError&) {
    // Unreachable: the module that made the regex has its entry points.
  }
}

bool SplitRegex::search(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const {
  int r = kRegexSearch.get()(regex_, text.data(), text.size(), from, begin, end);
  if (r < 0) fail("pre-tokenizer regex failed on the input");
  return r > 0;
}

}  // namespace tw::builtin
