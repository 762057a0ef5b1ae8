// What the MongoDB fuzz targets share: a stand-in for the program's log
// (the conversions log a document they cannot write), the end of a broken
// rule, and the JSON text of a document.
#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "db/mongo/bson_json.hpp"

namespace tw {

// The targets link the conversions without the program's log.
std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  static auto logger =
      std::make_shared<spdlog::logger>(std::string(target), std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

}  // namespace tw

namespace tw::fuzz {

[[noreturn]] inline void broken(const std::string& rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule.c_str());
  std::abort();
}

//! The JSON text of `doc`, by the rules of `append_document_json`.
inline std::string document_json(const bson_t* doc) {
  std::string out;
  mongo::append_document_json(out, doc);
  return out;
}

//! Checks that the JSON text `written` of a document reads back as a
//! document whose text is `written` again: the text the grid shows is the
//! value an edit sends back.
inline void check_reads_back(const std::string& written) {
  json::Value value;
  try {
    value = json::parse(written);
  } catch (const std::exception& e) {
    broken("a document's text is not JSON: " + written);
  }
  try {
    const mongo::BsonPtr back = mongo::object_to_document(value);
    const std::string again = document_json(back.get());
    if (again != written) broken("a document's text reads back as another: " + written + " / " + again);
  } catch (const mongo::ConversionError& e) {
    broken("a document's text does not read back: " + e.message() + ": " + written);
  }
}

}  // namespace tw::fuzz
