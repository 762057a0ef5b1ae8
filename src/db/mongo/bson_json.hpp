// The conversions between the JSON values of the front end and BSON.
//
// JSON to BSON (`json_to_bson`) reads the Extended JSON type wrappers
// ({"$oid": …}, {"$date": …}, …) at any depth as the BSON values they name,
// and every JSON integer as a 64-bit integer, so a value shown in the grid
// and sent back (an `_id` above 2^53, an ObjectId) finds the same document.
// BSON to JSON (`append_document_json`) writes the grid's shapes: plain
// numbers (64-bit integers exact, -0 with its sign), dates as {"$date":
// {"$numberLong": …}}, ObjectIds as {"$oid": …}. A value that plain JSON
// cannot hold, or would confuse with another kind, goes as its wrapper:
// a double NaN or infinity as {"$numberDouble": "NaN"} (not null, not the
// string "NaN"), binary data of every subtype as {"$binary": …} (generic
// bytes as an array of numbers would read back as an array). Every shape
// written reads back by `append_json` as the value it came from. Neither
// direction is canonical or relaxed Extended JSON; both are built on
// libbson's types, never on its JSON printer.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "util/error.hpp"

namespace tw::mongo {

//! Owns one heap `bson_t` (or none); destroys it with the owner. (Not a
//! `std::unique_ptr`: `bson_t` carries an alignment attribute that a
//! template argument drops.)
class BsonPtr {
 public:
  BsonPtr() = default;
  //! Takes ownership of `doc` (from `bson_new`).
  explicit BsonPtr(bson_t* doc) : doc_(doc) {}
  BsonPtr(BsonPtr&& o) noexcept : doc_(o.doc_) { o.doc_ = nullptr; }
  BsonPtr& operator=(BsonPtr&& o) noexcept {
    if (this != &o) {
      reset();
      doc_ = o.doc_;
      o.doc_ = nullptr;
    }
    return *this;
  }
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;
  ~BsonPtr() { reset(); }

  //! The document; owned here.
  bson_t* get() const { return doc_; }
  explicit operator bool() const { return doc_ != nullptr; }
  bool operator!() const { return doc_ == nullptr; }

 private:
  void reset() {
    if (doc_) bson_destroy(doc_);
    doc_ = nullptr;
  }
  bson_t* doc_ = nullptr;
};

//! A new empty document.
BsonPtr new_document();

//! The failure of a conversion; `message()` is the text answered to the user.
class ConversionError : public Error {
 public:
  using Error::Error;
};

//! Non-blocking. Appends `value` under `key` to `doc` by the JSON-to-BSON
//! rules. Throws `ConversionError` for an unsigned integer above the signed
//! range, a key holding a NUL, or a value nested too deep.
void append_json(bson_t* doc, std::string_view key, const json::Value& value);

//! Non-blocking. Appends the number `value` under `key` in the numeric
//! kind `kind` (Int32, Int64, Double or Decimal128) where the value fits
//! it: an integer of the 32-bit range as Int32, a fraction or an integer
//! that a double holds exactly as Double, any number as the Decimal128 of
//! its digits; anything else (another value, no kind, an integer beyond 32
//! bits or a fraction for Int32, an integer a double would round) by
//! `append_json`, so no digit is lost. Throws as `append_json` does.
void append_number_as(bson_t* doc, std::string_view key, const json::Value& value, std::optional<bson_type_t> kind);

//! Non-blocking. Appends the new value of a field in a row edit (the value
//! of an update, a field of a new document) under `key`: by
//! `append_number_as` with the numeric kind `kind` the field is held in.
//! Throws `ConversionError` as `append_json` does, and for an object that
//! has the keys of a type wrapper but does not read as one (a
//! {"$numberDecimal"} of 35 digits, a {"$date"} text that is no RFC 3339
//! date-time): stored as the embedded document it then is, it would read
//! back in the very shape of the value it imitates.
void append_edit_value(bson_t* doc, std::string_view key, const json::Value& value, std::optional<bson_type_t> kind);

//! Non-blocking. Appends the new value of a field in an update under `key`,
//! in the kinds of `held` (the value the field holds now; null for none):
//! a number as by `append_number_as` in the numeric kind of the number it
//! replaces, and a document that replaces a document (an array that
//! replaces an array) member by member, each in the kinds of the member of
//! the same name (the element at the same place), so that an edit of one
//! member keeps the kinds of the others; everything else by `append_json`,
//! so a type wrapper keeps the kind it names. Throws as the overload above.
void append_edit_value(bson_t* doc, std::string_view key, const json::Value& value, const bson_iter_t* held);

//! Non-blocking. The document of a JSON object, each member converted by
//! `append_json` in the object's order. Throws `ConversionError` (as above,
//! and when `object` is not an object).
BsonPtr object_to_document(const json::Value& object);

//! True when `object` is a JSON object that reads as one BSON type wrapper
//! (it converts to a single value, not to a document of fields).
bool is_type_wrapper(const json::Value& object);

//! Non-blocking. Appends the JSON text of `doc` to `out`. Throws
//! `ConversionError` (and leaves `out` unspecified past its old end) when
//! the document is corrupt or holds text that is not UTF-8.
void append_document_json(std::string& out, const bson_t* doc);

//! Non-blocking, never fails. Appends the row of `doc`: its JSON object, or
//! when that fails (logged) the JSON string "[Serialization Error: …]".
void append_document_row(std::string& out, const bson_t* doc);

//! Non-blocking. Appends the JSON text of the value `iter` points at, as
//! `append_document_json` writes a field's value. Throws where it does.
void append_value_json(std::string& out, const bson_iter_t* iter);

//! Milliseconds since 1970-01-01T00:00:00Z of an RFC 3339 date-time
//! ("2024-01-02T03:04:05.678Z", "…+02:00"), or nullopt when it is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

//! The kind name of the value `iter` points at ("Double", "String",
//! "Array", "Document", "Boolean", "Null", "Int32", "Int64", "ObjectId",
//! "DateTime"; "BSON" for every other kind).
const char* bson_kind_name(const bson_iter_t* iter);

}  // namespace tw::mongo
