// Dialect texts; see dialect.hpp.
#include "db/common/dialect.hpp"

#include "db/sql_text.hpp"

namespace tw::db {

std::string Dialect::identifier(std::string_view name) const { return sql::quote_identifier(name, quote); }

std::string Dialect::parameter(std::size_t n) const {
  switch (placeholder) {
    case PlaceholderStyle::Question:
      return "?";
    case PlaceholderStyle::Dollar:
      return "$" + std::to_string(n);
    case PlaceholderStyle::AtP:
      return "@P" + std::to_string(n);
  }
  return "?";
}

std::string Dialect::string_literal(std::string_view text) const { return sql::quote_literal(text); }

std::string Dialect::bytes_literal(std::span<const unsigned char> b) const {
  switch (bytes) {
    case BytesLiteral::XQuoted:
      return "X'" + sql::bytes_to_hex(b) + "'";
    case BytesLiteral::HexPrefix:
      return "0x" + sql::bytes_to_hex(b);
    case BytesLiteral::Bytea:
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
      if (catalog) return identifier(*catalog) + "." + identifier(table);
      if (schema) return identifier(*schema) + "." + identifier(table);
      break;
    case NameQualification::CatalogSchema: {
      std::string out;
      if (catalog) out += identifier(*catalog) + ".";
      if (schema) out += identifier(*schema) + ".";
      return out + identifier(table);
    }
  }
  return identifier(table);
}

}  // namespace tw::db
