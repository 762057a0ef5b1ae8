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

QueryAnswer write_query_answer(QueryResult&& result) {
  QueryAnswer out;
  std::string& head = out.head;
  head = "{\"columns\":";
  append_texts(head, result.columns);
  head += ",\"columnTypes\":";
  append_texts(head, result.columnTypes);
  head += ",\"rows\":";

  std::string& body = out.body;
  body = std::move(result.rows.text);
  result.rows = json::RawJsonArray{};
  if (body.size() < kAnswerPiecesFrom) {
    // Small: one piece. Moving the rows behind the head costs little here.
    body.insert(0, head);
    head.clear();
  }
  // Within the room the driver's buffer keeps past the rows, this moves
  // nothing; a buffer without room grows as any string does.
  body += ",\"affectedRows\":";
  json::append_u64(body, result.affectedRows);
  body += ",\"executionTimeMs\":";
  json::append_u128(body, result.executionTimeMs);
  body += ",\"primaryKeys\":";
  append_texts(body, result.primaryKeys);
  body += ",\"tableName\":";
  if (result.tableName) {
    json::append_quoted(body, *result.tableName);
  } else {
    body += "null";
  }
  body += '}';
  return out;
}

}  // namespace tw
