// The answer text of `execute_query`, written for size.
//
// A result's rows are already one compact JSON text (the driver wrote them
// while it stepped the statement), and for a large result they are nearly
// the whole answer. The generic record writer would copy them into a
// growing buffer whose last doubling holds up to twice the answer beside
// the rows, and putting the answer's head in front of the rows would move
// all of them once more. Here the closing fields are appended to the rows'
// own buffer (reserved with room for them), and the head travels as a
// piece of its own that the shell sends first: the rows are never copied
// nor moved. Head and body together are the same text, byte for byte, as
// `json::write_compact` of the record.
#pragma once

#include <cstddef>
#include <string>

#include "models/query_result.hpp"

namespace tw {

//! The answer of `execute_query` in two pieces: the whole text is `head`
//! followed by `body`.
struct QueryAnswer {
  std::string head;  //!< `{"columns":…,"columnTypes":…,"rows":`
  std::string body;  //!< the rows and the closing fields
};

//! Rows of at least this many bytes are answered in two pieces; below it
//! the head is joined to them, which costs less than a piece of its own.
inline constexpr std::size_t kAnswerPiecesFrom = 256 * 1024;

//! The compact JSON text of `result` as head and body; `head` is empty when
//! the rows are smaller than `kAnswerPiecesFrom` (the body is then the
//! whole text). Consumes the rows: `result.rows` is empty afterwards, and
//! the body is the rows' own buffer.
QueryAnswer write_query_answer(QueryResult&& result);

}  // namespace tw
