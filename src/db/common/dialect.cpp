// Dialect texts; see dialect.hpp.
#include "db/common/dialect.hpp"

#include "db/sql_text.hpp"

namespace tw::db {

std::string Dialect::identifier(std::string_view name) const { return sql::quote_identifier(name, quote); }

std::string Dialect::identifier_list(std::span<const std::string> names) const {
  std::string out;
  // Testing whether out is empty is enough to place the separator, because a quoted name is at
  // least its two quote characters: after the first name, out can no longer be empty.
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += identifier(name);
  }
  return out;
}

std::string Dialect::parameter(std::size_t n) const {
  switch (placeholder) {
    case PlaceholderStyle::Question:
      return "?";
    case PlaceholderStyle::Dollar:
      return "$" + std::to_string(n);
    case PlaceholderStyle::AtP:
      return "@P" + std::to_string(n);
  }
  // Reached only when placeholder holds a value outside its enumerators; the switch has no default
  // case.
  return "?";
}

std::string Dialect::string_literal(std::string_view text) const {
  std::string out;
  // The 3 covers the two quotes and a possible N; escapes can still make the string grow beyond
  // it.
  out.reserve(text.size() + 3);
  append_string_literal(out, text);
  return out;
}

// Copies unescaped characters in runs rather than one by one. For a'b, the quote at index 1
// flushes "a", writes two quotes and moves plain to 2; the append after the loop adds "b", giving
// 'a''b'.
void Dialect::append_string_literal(std::string& out, std::string_view text) const {
  if (national_strings) out += 'N';
  out += '\'';
  std::size_t plain = 0;  // start of the run of characters copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    const char* escape = nullptr;
    if (c == '\'') {
      // Doubling the quote applies in both modes, so it is tested before the backslash escapes.
      // Without backslash_escapes it is the only change made, and a NUL or line feed is copied
      // raw.
      escape = "''";
    } else if (backslash_escapes) {
      switch (c) {
        case '\\':
          escape = "\\\\";
          break;
        case '\0':
          escape = "\\0";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\x1a':
          escape = "\\Z";
          break;
        default:
          break;
      }
    }
    if (!escape) continue;
    out.append(text.substr(plain, i - plain));
    out += escape;
    plain = i + 1;
  }
  // When the text ends in an escaped character, plain equals text.size(); substr accepts that
  // position and yields an empty view.
  out.append(text.substr(plain));
  out += '\'';
}

std::string_view Dialect::boolean_literal(bool value) const {
  if (booleans == BooleanLiteral::TrueFalse) return value ? "TRUE" : "FALSE";
  return value ? "1" : "0";
}

std::string Dialect::bytes_literal(std::span<const unsigned char> b) const {
  switch (bytes) {
    case BytesLiteral::XQuoted:
      return "X'" + sql::bytes_to_hex(b) + "'";
    case BytesLiteral::HexPrefix:
      return "0x" + sql::bytes_to_hex(b);
    case BytesLiteral::HexPrefixOrEmptyX:
      return b.empty() ? "X''" : "0x" + sql::bytes_to_hex(b);
    case BytesLiteral::Bytea:
      // The C++ escape leaves a single backslash in the SQL, so the bytes 00 ff become
      // '\x00ff'::bytea.
      return "'\\x" + sql::bytes_to_hex(b) + "'::bytea";
  }
  return "X'" + sql::bytes_to_hex(b) + "'";
}

std::string Dialect::qualified(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                               std::string_view table) const {
  switch (names) {
    case NameQualification::TableOnly:
      break;
    case NameQualification::OneLevel:
      // The catalog wins when both parts are given, and the schema is then dropped.
      if (catalog) return identifier(*catalog) + "." + identifier(table);
      if (schema) return identifier(*schema) + "." + identifier(table);
      break;
    case NameQualification::CatalogSchema: {
      std::string out;
      if (catalog) out += identifier(*catalog) + ".";
      if (schema) {
        out += identifier(*schema) + ".";
      } else if (catalog && !default_schema.empty()) {
        // The default fills the gap only behind a catalog: with brackets and "dbo", catalog db and
        // table t give [db].[dbo].[t], while t alone stays [t].
        out += identifier(default_schema) + ".";
      }
      return out + identifier(table);
    }
    case NameQualification::SchemaOnly:
      // A schema that is present but empty counts as absent here, so the table stands alone.
      if (schema && !schema->empty()) return identifier(*schema) + "." + identifier(table);
      break;
  }
  return identifier(table);
}

}  // namespace tw::db
