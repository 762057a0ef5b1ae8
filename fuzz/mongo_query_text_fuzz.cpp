// libFuzzer target for the reader of the editor's MongoDB query texts (a
// collection and a JSON filter, or the two SQL forms the table views send).
// Every input must keep these rules, a broken one aborts with its text:
// - reading throws nothing but DbError;
// - what reads names its collection and database without a NUL, has a
//   filter document, and a page that is not negative;
// - the filter's text reads back as itself (see bson_json_fuzz.cpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "db/driver.hpp"
#include "db/mongo/query_text.hpp"
#include "fuzz/mongo_fuzz_support.hpp"
#include "util/c_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mongo::CollectionRead read;
  try {
    read = mongo::parse_query_text(text);
  } catch (const DbError&) {
    return 0;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("unexpected exception: ") + e.what());
  }
  if (has_nul(read.collection) || (read.database && has_nul(*read.database))) fuzz::broken("a name holds a NUL");
  if (!read.filter) fuzz::broken("no filter document");
  if ((read.limit && *read.limit < 0) || (read.skip && *read.skip < 0)) fuzz::broken("a negative page");
  if (read.skip && !read.limit) fuzz::broken("an OFFSET without a LIMIT");
  std::string filter;
  try {
    filter = fuzz::document_json(read.filter.get());
  } catch (const mongo::ConversionError& e) {
    fuzz::broken("the filter cannot be written: " + e.message());
  }
  fuzz::check_reads_back(filter);
  return 0;
}
