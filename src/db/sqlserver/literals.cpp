// Names and literals of SQL Server statements; see literals.hpp.
#include "db/sqlserver/literals.hpp"

#include <cctype>

#include "db/sqlserver/facts.hpp"
#include "db/sql_text.hpp"

namespace tw::sqlserver {

// Builds the text of names, literals and conditions for T-SQL statements, working only on its
// arguments. A caller fills a ColumnKinds through its add method, then passes it on. From there
// key_condition deals with null and hands other values to column_literal, which checks the
// column's kind and falls back to literal when that kind changes nothing. Column names are
// lower-cased both when filed and when looked up, so the two spellings may differ in ASCII case.
std::string quote_ident(std::string_view name) { return kDialect.identifier(name); }

std::string table_ref(std::string_view table, const std::optional<std::string>& catalog,
                      const std::optional<std::string>& schema) {
  std::string out;
  if (catalog) out = quote_ident(*catalog) + ".";
  out += quote_ident(schema ? *schema : std::string("dbo"));
  out += ".";
  out += quote_ident(table);
  return out;
}

// Returns the content only, so the caller supplies the surrounding N'…'; O'Hara becomes O''Hara.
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
      // May come out in exponent form, which column_literal works around for text and decimal
      // columns.
      return json::write_compact(value);
    case json::Value::value_t::string:
      // The N prefix makes the literal Unicode; without it the server would convert the text to a
      // code page and could lose characters.
      return "N'" + escape_quotes(value.get_ref<const std::string&>()) + "'";
    default:
      // Serialised first and escaped after, because strings inside the JSON can hold single quotes
      // too.
      return "N'" + escape_quotes(json::write_compact(value)) + "'";
  }
}

bool is_hex_text(const json::Value& value) {
  if (!value.is_string()) return false;
  const std::string& t = value.get_ref<const std::string&>();
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return false;
  for (std::size_t i = 2; i < t.size(); ++i) {
    // The cast matters: isxdigit is undefined for the negative values a plain char can have. A
    // bare "0x" never gets here and counts as hex text.
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// A type outside the three groups is filed nowhere, so its columns get the plain form from
// literal.
void ColumnKinds::add(std::string_view name, std::string_view type_name) {
  const std::string type = sql::ascii_lower(type_name);
  std::string key = sql::ascii_lower(name);
  if (type == "binary" || type == "varbinary" || type == "image") {
    bytes.insert(std::move(key));
  } else if (type == "char" || type == "varchar" || type == "nchar" || type == "nvarchar" || type == "text" ||
             type == "ntext") {
    texts.insert(std::move(key));
  } else if (type == "decimal" || type == "numeric" || type == "money" || type == "smallmoney") {
    decimals.insert(std::move(key));
  }
}

// Looks at the value alone, before any column is known, so it must cover each case that
// column_literal treats specially.
bool literal_depends_on_column(const json::Value& value) { return value.is_number_float() || is_hex_text(value); }

// Gathers the mantissa's digits without their point, then moves the point by the exponent. For
// "1.5e-7" the digits are "15" and the point goes from 1 to -6, giving "0.", six zeros and "15".
std::optional<std::string> plain_digits(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  std::string_view mantissa = number.substr(0, e), exponent = number.substr(e + 1);
  std::string out;
  if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
    if (mantissa[0] == '-') out = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  std::size_t before_point = mantissa.size();
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.') {
      before_point = i;
    } else if (std::isdigit(static_cast<unsigned char>(mantissa[i]))) {
      digits += mantissa[i];
    } else {
      return std::nullopt;
    }
  }
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  int shift = 0;
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (negative) exponent.remove_prefix(1);
  // Three digits keep the shift at 999 or less, so the sum below cannot overflow.
  if (exponent.empty() || exponent.size() > 3) return std::nullopt;
  for (char c : exponent) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    shift = shift * 10 + (c - '0');
  }
  const long point = static_cast<long>(before_point) + (negative ? -shift : shift);
  const long n = static_cast<long>(digits.size());
  if (digits.empty()) return std::nullopt;
  // The digits the literal is written with, its precision: a decimal
  // literal holds at most 38.
  std::size_t written = 0;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
    // The zero before the point is not counted towards the precision.
    written = static_cast<std::size_t>(-point) + digits.size();
  } else if (point >= n) {
    out += digits;
    // Pads up to the point: "1.25e+4" has three digits and its point at 5, so two zeros make
    // 12500.
    out.append(static_cast<std::size_t>(point - n), '0');
    written = static_cast<std::size_t>(point);
  } else {
    // The point falls inside the digits: "1.2345e2" splits at 3 into 123.45.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
    written = digits.size();
  }
  // 1e+37 needs exactly 38 digits and passes, while 1e+38 needs 39 and is refused.
  if (written > 38) return std::nullopt;
  return out;
}

std::string column_literal(const json::Value& value, std::string_view column, const ColumnKinds& kinds) {
  // Only hex digits follow the "0x", so the text is a literal as it stands.
  if (is_hex_text(value) && kinds.bytes.count(sql::ascii_lower(column))) return value.get<std::string>();
  if (value.is_number_float()) {
    const std::string key = sql::ascii_lower(column);
    // Needs no escaping, since a number's JSON text holds no quote.
    if (kinds.texts.count(key)) return "N'" + json::write_compact(value) + "'";
    if (kinds.decimals.count(key)) {
      // Without a plain form, as for "1.5" with no exponent or a number that is too long, control
      // falls through to literal.
      if (auto plain = plain_digits(json::write_compact(value))) return *plain;
    }
  }
  return literal(value);
}

std::string key_condition(std::string_view name, const json::Value& value, const ColumnKinds& kinds) {
  if (value.is_null()) return quote_ident(name) + " IS NULL";
  return quote_ident(name) + " = " + column_literal(value, name, kinds);
}

}  // namespace tw::sqlserver
