// The answer text of `execute_query`, written for size.
//
// A result's rows are already one compact JSON text (the driver wrote them
// while it stepped the statement, into chunks), and for a large result
// they are nearly the whole answer. The generic record writer would copy
// them into a growing buffer whose last doubling holds up to twice the
// answer beside the rows. Here the answer is three parts: the head (the
// columns, up to `"rows":`), the rows' own pieces, and the tail (the
// closing fields), which the transports send one after the other: the rows
// are never copied nor moved. The three together are the same text, byte
// for byte, as `json::write_compact` of the record.
#pragma once

#include <string>

#include "json/text_pieces.hpp"
#include "models/query_result.hpp"

namespace tw {

//! The answer of `execute_query` in three parts: the whole text is `head`,
//! then `rows`, then `tail`.
struct QueryAnswer {
  std::string head;       //!< `{"columns":…,"columnTypes":…,"rows":`
  json::TextPieces rows;  //!< the rows' JSON array, as the driver wrote it
  std::string tail;       //!< the closing fields (later result sets whole), up to the final `}`

  //! The whole text in one string (tests and small answers).
  std::string joined() const;
};

//! The compact JSON text of `result` in three parts. Consumes the rows:
//! `result.rows` is empty afterwards, and the answer holds the rows' own
//! pieces.
QueryAnswer write_query_answer(QueryResult&& result);

}  // namespace tw
