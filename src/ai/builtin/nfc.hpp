// NFC normalisation of UTF-8 text, as tokenizer.json's "NFC" normalizer asks.
#pragma once

#include <string>
#include <string_view>

namespace tw::builtin {

//! The NFC form of the UTF-8 `text`. Throws std::runtime_error on invalid UTF-8.
std::string nfc_normalize(std::string_view text);

}  // namespace tw::builtin
