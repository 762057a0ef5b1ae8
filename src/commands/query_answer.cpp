// The answer text of `execute_query`; see query_answer.hpp.
#include "commands/query_answer.hpp"

#include <utility>

namespace tw {
namespace {

void append_texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, list[i]);
  }
  out += ']';
}

}  // namespace

std::string write_query_answer(QueryResult&& result) {
  // Everything before and after the rows is small; build it first so the
  // answer can be reserved at its final size.
  std::string head = "{\"columns\":";
  append_texts(head, result.columns);
  head += ",\"columnTypes\":";
  append_texts(head, result.columnTypes);
  head += ",\"rows\":";

  std::string tail = ",\"affectedRows\":";
  json::append_u64(tail, result.affectedRows);
  tail += ",\"executionTimeMs\":";
  json::append_u128(tail, result.executionTimeMs);
  tail += ",\"primaryKeys\":";
  append_texts(tail, result.primaryKeys);
  tail += ",\"tableName\":";
  if (result.tableName) {
    json::append_quoted(tail, *result.tableName);
  } else {
    tail += "null";
  }
  tail += '}';

  std::string rows = std::move(result.rows.text);
  result.rows = json::RawJsonArray{};

  const std::size_t total = head.size() + rows.size() + tail.size();
  if (rows.capacity() >= total) {
    // The rows' buffer has room for the answer: build it in place, without
    // a second buffer of the answer's size.
    rows.insert(0, head);
    rows += tail;
    return rows;
  }
  std::string out;
  out.reserve(total);
  out += head;
  out += rows;
  // The rows' own text goes back before anything else is allocated.
  std::string().swap(rows);
  out += tail;
  return out;
}

}  // namespace tw
