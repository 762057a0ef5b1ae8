// What a MongoDB query text asks for.
//
// The editor's text for a MongoDB connection is a collection name,
// optionally followed by a space and one JSON object as the filter
// (`users {"age": {"$gt": 30}}`). A filter that is not JSON, is followed by
// more text or is not an object of fields is refused: reading the whole
// collection in its place would answer rows the user did not ask for.
//
// The table-data view and the table export send the same SQL forms for
// every connection kind; two of them are read here as what they mean for a
// collection, so those views need no MongoDB branch of their own:
//   SELECT * FROM <name> [LIMIT n [OFFSET m]]   a page of the collection
//   SELECT COUNT(*) [AS alias] FROM <name>      its number of documents
// where <name> is a collection, optionally qualified by its database
// ("db"."coll", `db`.`coll`, [db].[coll] or db.coll).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/mongo/bson_json.hpp"

namespace tw::mongo {

//! One read of a collection.
struct CollectionRead {
  enum class Kind { Find, Count };
  Kind kind = Kind::Find;
  std::string collection;
  //! The database a qualified SQL name gave; else the operation's own.
  std::optional<std::string> database;
  //! The filter document (empty: every document).
  BsonPtr filter;
  //! The page of the SELECT form; none for the collection-and-filter form.
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> skip;
  //! The result column of a count.
  std::string count_column;
};

//! Non-blocking. Reads a query text. Throws `DbError` with a text that
//! says what is wrong: a filter that is not valid JSON or not an object, a
//! value that BSON cannot hold, an SQL form other than the two above, a
//! NUL in a name.
CollectionRead parse_query_text(std::string_view text);

//! Non-blocking. The read of every document of the collection `name`
//! (taken whole, in the operation's database). Throws `DbError` for a NUL
//! in the name.
CollectionRead whole_collection(std::string name);

}  // namespace tw::mongo
