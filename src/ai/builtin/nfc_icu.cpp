// NFC normalisation through ICU, in the text module (see text_module.hpp);
// kept apart from the regex: ICU and Oniguruma both define a type named
// UChar.
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <limits>
#include <stdexcept>

#include "ai/builtin/builtin_error.hpp"
#include "ai/builtin/text_module.hpp"

extern "C" void tarnwick_text_nfc(const char* text, std::size_t size, std::string& out) {
  using tw::builtin::fail;
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) fail("input text is too long");
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) fail(std::string("NFC normaliser unavailable: ") + u_errorName(err));
  std::u16string wide(size + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text, static_cast<int32_t>(size), &err);
  if (U_FAILURE(err)) fail(std::string("input is not valid UTF-8: ") + u_errorName(err));
  if (unorm2_isNormalized(norm, wide.data(), wide_len, &err) && U_SUCCESS(err)) {
    out.assign(text, size);
    return;
  }
  err = U_ZERO_ERROR;
  // NFC of a text is at most three times as long in UTF-16 units.
  std::u16string normal(static_cast<size_t>(wide_len) * 3 + 1, u'\0');
  int32_t normal_len =
      unorm2_normalize(norm, wide.data(), wide_len, normal.data(), static_cast<int32_t>(normal.size()), &err);
  if (U_FAILURE(err)) fail(std::string("NFC normalisation failed: ") + u_errorName(err));
  std::string utf8(static_cast<size_t>(normal_len) * 3 + 1, '\0');
  int32_t utf8_len = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_len, normal.data(), normal_len, &err);
  if (U_FAILURE(err)) fail(std::string("NFC normalisation failed: ") + u_errorName(err));
  utf8.resize(static_cast<size_t>(utf8_len));
  out = std::move(utf8);
}
