// The layout of the writers: separators, indentation, and whole values.
#include "json/write.hpp"

#include "json/read.hpp"

namespace tw::json {

void Writer::separator() {
  if (has_members_.empty()) return;  // the top-level value
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
  }
}

void Writer::key(std::string_view k) {
  separator();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::element() { separator(); }

void Writer::open(char c) {
  out_.push_back(c);
  has_members_.push_back(false);
}

void Writer::close(char c) {
  const bool had = has_members_.back();
  has_members_.pop_back();
  if (pretty_ && had) {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
  }
  out_.push_back(c);
}

void Writer::value(const Value& v) {
  if (!pretty_) {
    write_compact(v, out_);
    return;
  }
  switch (v.type()) {
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) {
        element();
        value(e);
      }
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    default:
      write_compact(v, out_);
  }
}

void Writer::raw_array(const RawJsonArray& a) {
  if (!pretty_) {
    a.text.append_to(out_);
    return;
  }
  // Rare (rows are answered compact); lay the rows out from a parsed copy.
  // Rows nested beyond the reader's limit stay compact: writing never fails.
  Value rows;
  try {
    rows = parse(a.joined());
  } catch (const JsonError&) {
    a.text.append_to(out_);
    return;
  }
  value(rows);
}

void Writer::raw_object(const RawJsonObject& o) {
  if (!pretty_) {
    out_ += o.text;
    return;
  }
  // Laid out from a parsed copy, as rows are; deeper than the reader's
  // limit it stays compact.
  Value object;
  try {
    object = parse(o.text);
  } catch (const JsonError&) {
    out_ += o.text;
    return;
  }
  value(object);
}

void write_compact(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
      append_i64(out, v.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      append_u64(out, v.get<std::uint64_t>());
      break;
    case Value::value_t::number_float:
      append_double(out, v.get<double>());
      break;
    case Value::value_t::string:
      append_quoted(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(e, out);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, k);
        out.push_back(':');
        write_compact(e, out);
      }
      out.push_back('}');
      break;
    }
    default:
      out += "null";  // binary and discarded values have no JSON form
  }
}

}  // namespace tw::json
