// libFuzzer target for the statement analysis and the SQL text helpers the
// drivers run on the editor's statements. Every input must keep these
// rules, a broken one aborts with its text:
// - `analyze_statement` never throws, keeps a table name it is given, and
//   finds a table only in a statement that returns rows;
// - `skip_leading_noise` answers a suffix of the text, and skipping again
//   skips nothing; `skip_space_and_comments` moves forward within the
//   text, and from where it stops skips nothing more;
// - `trim_unicode_space` answers a part of the text that trims to itself;
// - `lossy_utf8` answers valid UTF-8, leaves valid text as it is and
//   changes nothing the second time;
// - bytes written as a hex literal parse back to themselves;
// - a name quoted by `quote_identifier` in "…" or `…` is the table that
//   `SELECT * FROM <name>` reads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "app/text.hpp"
#include "db/sql_text.hpp"

namespace {

namespace sql = tw::sql;

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

bool is_part_of(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_analysis(std::string_view text) {
  const sql::StatementInfo info = sql::analyze_statement(text, std::nullopt);
  if (info.table_name && !info.returns_rows) broken("a table found in a statement that returns no rows");
  const sql::StatementInfo given = sql::analyze_statement(text, std::string("given"));
  if (given.table_name != "given") broken("the given table name was not kept");
  if (given.upper_text != info.upper_text || given.returns_rows != info.returns_rows)
    broken("a given table name changed the analysis");
}

void check_skipping(std::string_view text) {
  const std::string_view body = sql::skip_leading_noise(text);
  if (!is_part_of(body, text) || body.data() + body.size() != text.data() + text.size())
    broken("skip_leading_noise answered no suffix");
  if (sql::skip_leading_noise(body).size() != body.size()) broken("skip_leading_noise skipped more the second time");
  for (std::size_t at : {std::size_t{0}, text.size() / 2, text.size()}) {
    const std::size_t to = sql::skip_space_and_comments(text, at);
    if (to < at || to > text.size()) broken("skip_space_and_comments left the text or went back");
    if (sql::skip_space_and_comments(text, to) != to) broken("skip_space_and_comments skipped more the second time");
  }
  const std::string_view trimmed = sql::trim_unicode_space(text);
  if (!is_part_of(trimmed, text)) broken("trim_unicode_space answered no part of the text");
  if (sql::trim_unicode_space(trimmed).size() != trimmed.size())
    broken("trim_unicode_space trimmed more the second time");
}

void check_text_helpers(std::string_view text) {
  const std::string lossy = sql::lossy_utf8(text);
  if (!tw::is_valid_utf8(lossy)) broken("lossy_utf8 answered invalid UTF-8");
  if (tw::is_valid_utf8(text) && lossy != text) broken("lossy_utf8 changed valid text");
  if (sql::lossy_utf8(lossy) != lossy) broken("lossy_utf8 changed its own answer");

  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const std::string hex = sql::bytes_to_hex(bytes);
  for (const std::string& literal : {"0x" + hex, "0X" + sql::ascii_upper(hex)}) {
    const auto back = sql::parse_hex_literal(literal);
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()))
      broken("a hex literal did not parse back to its bytes");
  }

  for (auto quote : {tw::db::IdentifierQuote::DoubleQuote, tw::db::IdentifierQuote::Backtick}) {
    const std::string select = "SELECT * FROM " + sql::quote_identifier(text, quote);
    if (sql::analyze_statement(select, std::nullopt).table_name != std::string(text))
      broken("a quoted name is not the table its SELECT reads");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_analysis(text);
  check_skipping(text);
  check_text_helpers(text);
  return 0;
}
