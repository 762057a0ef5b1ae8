// Names and literals of SQL Server statements; see literals.hpp.
#include "db/sqlserver/literals.hpp"

#include <cctype>

#include "db/common/dialect.hpp"
#include "db/sql_text.hpp"

namespace tw::sqlserver {

std::string quote_ident(std::string_view name) { return db::kSqlServerDialect.identifier(name); }

std::string table_ref(std::string_view table, const std::optional<std::string>& catalog,
                      const std::optional<std::string>& schema) {
  std::string out;
  if (catalog) out = quote_ident(*catalog) + ".";
  out += quote_ident(schema ? *schema : std::string("dbo"));
  out += ".";
  out += quote_ident(table);
  return out;
}

std::string escape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string literal(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "NULL";
    case json::Value::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float:
      return json::write_compact(value);
    case json::Value::value_t::string:
      return "N'" + escape_quotes(value.get_ref<const std::string&>()) + "'";
    default:
      return "N'" + escape_quotes(json::write_compact(value)) + "'";
  }
}

bool is_hex_text(const json::Value& value) {
  if (!value.is_string()) return false;
  const std::string& t = value.get_ref<const std::string&>();
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

std::string column_literal(const json::Value& value, std::string_view column, const ByteColumns& bytes) {
  // Only hex digits follow the "0x", so the text is a literal as it stands.
  if (is_hex_text(value) && bytes.count(sql::ascii_lower(column))) return value.get<std::string>();
  return literal(value);
}

std::string key_condition(std::string_view name, const json::Value& value, const ByteColumns& bytes) {
  if (value.is_null()) return quote_ident(name) + " IS NULL";
  return quote_ident(name) + " = " + column_literal(value, name, bytes);
}

}  // namespace tw::sqlserver
