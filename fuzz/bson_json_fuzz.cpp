// libFuzzer target for the conversions between the front end's JSON
// (Extended JSON type wrappers included) and BSON. The first byte of an
// input says what the rest is: JSON text (even) or the bytes of a BSON
// document as a server could send them (odd). Every input must keep these
// rules, a broken one aborts with its text:
// - converting JSON to BSON throws nothing but ConversionError, and so does
//   writing any document as JSON, corrupt ones included; the row of a
//   document is never a throw;
// - the text written for a document is JSON; read back and written again
//   it is the same text (after one round, since the grid's shapes fold a
//   few kinds into one: an Int32 is written as a number that reads back as
//   an Int64).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/mongo_fuzz_support.hpp"

namespace {

using namespace tw;

void check_json_input(std::string_view text) {
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JsonError&) {
    return;
  }
  mongo::BsonPtr doc = mongo::new_document();
  try {
    mongo::append_json(doc.get(), "v", value);
    if (value.is_object()) {
      const mongo::BsonPtr object = mongo::object_to_document(value);
      fuzz::check_reads_back(fuzz::document_json(object.get()));
    }
  } catch (const mongo::ConversionError&) {
    return;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("unexpected exception: ") + e.what());
  }
  fuzz::check_reads_back(fuzz::document_json(doc.get()));
}

void check_bson_input(const std::uint8_t* data, std::size_t size) {
  bson_t doc;
  if (!bson_init_static(&doc, data, size)) return;
  std::string row;
  mongo::append_document_row(row, &doc);
  std::string written;
  try {
    written = fuzz::document_json(&doc);
  } catch (const mongo::ConversionError&) {
    return;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("unexpected exception: ") + e.what());
  }
  if (row != written) fuzz::broken("the row of a document is not its text");
  // One round folds the kinds the grid shows alike; from there the text
  // holds.
  json::Value value;
  try {
    value = json::parse(written);
  } catch (const std::exception&) {
    fuzz::broken("a document's text is not JSON: " + written);
  }
  try {
    const mongo::BsonPtr folded = mongo::object_to_document(value);
    fuzz::check_reads_back(fuzz::document_json(folded.get()));
  } catch (const mongo::ConversionError& e) {
    fuzz::broken("a document's text does not read back: " + e.message() + ": " + written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    check_bson_input(data + 1, size - 1);
  } else {
    check_json_input(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
