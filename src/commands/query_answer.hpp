// The answer text of `execute_query`, written for size.
//
// A result's rows are already one compact JSON text (the driver wrote them
// while it stepped the statement), and for a large result they are nearly
// the whole answer. The generic record writer would copy them into a
// growing buffer whose last doubling holds up to twice the answer beside
// the rows; here the answer is sized once, the rows are copied into it
// once, and their text is freed at once, so the peak is the rows plus one
// answer. When the rows' buffer was reserved with room for the answer's
// head and tail, the answer is built inside it and nothing is copied
// beside it. The text is the same, byte for byte, as `json::write_compact` of
// the record.
#pragma once

#include <string>

#include "models/query_result.hpp"

namespace tw {

//! The compact JSON text of `result`. Consumes the rows: `result.rows` is
//! empty afterwards, its memory already given back.
std::string write_query_answer(QueryResult&& result);

}  // namespace tw
