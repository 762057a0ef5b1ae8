// The answer text of `execute_query`; see query_answer.hpp.
#include "commands/query_answer.hpp"

#include <utility>

#include "json/write.hpp"

namespace tw {
namespace {

// Writes a comma before each element but the first, so two names `id` and `n` give `["id","n"]`
// and an empty list gives `[]`.
void append_texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, list[i]);
  }
  out += ']';
}

}  // namespace

// The keys are spelled out by hand in the order of the record's own writer, so a field added to
// `QueryResult` must be added here too.
QueryAnswer write_query_answer(QueryResult&& result) {
  QueryAnswer out;
  std::string& head = out.head;
  head = "{\"columns\":";
  append_texts(head, result.columns);
  head += ",\"columnTypes\":";
  append_texts(head, result.columnTypes);
  head += ",\"rows\":";

  out.rows = std::move(result.rows.text);
  // Moving the text alone would leave the old row count behind in `result`.
  result.rows = json::RawJsonArray{};

  std::string& tail = out.tail;
  tail = ",\"affectedRows\":";
  json::append_u64(tail, result.affectedRows);
  tail += ",\"executionTimeMs\":";
  json::append_u128(tail, result.executionTimeMs);
  tail += ",\"primaryKeys\":";
  append_texts(tail, result.primaryKeys);
  tail += ",\"tableName\":";
  // An absent table name is still written, as null, whereas `moreResults` and `valueKinds` lose
  // their key altogether when absent.
  if (result.tableName) {
    json::append_quoted(tail, *result.tableName);
  } else {
    tail += "null";
  }
  if (result.moreResults) {
    // Later result sets are rarely large: written whole into the tail.
    tail += ",\"moreResults\":";
    tail += json::write_compact(*result.moreResults);
  }
  if (result.valueKinds) {
    tail += ",\"valueKinds\":";
    append_texts(tail, *result.valueKinds);
  }
  tail += '}';
  return out;
}

std::string QueryAnswer::joined() const {
  std::string out = head;
  rows.append_to(out);
  out += tail;
  return out;
}

}  // namespace tw
