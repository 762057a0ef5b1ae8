// Replays every input the JSON reader's fuzzer ever found (fuzz/regressions)
// and the seed corpus through the fuzz target's own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/json_reader_checks.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The paths start at the source tree, so the working directory does not matter. Sorting gives a
// fixed order, since a directory iterator promises none.
std::vector<fs::path> inputs() {
  std::vector<fs::path> out;
  for (const char* dir : {"fuzz/regressions", "fuzz/corpus"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_SOURCE_DIR) / dir)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JsonFuzzRegressionTest, EveryFoundInputKeepsTheReadersRules) {
  const auto files = inputs();
  // Without this, two empty directories would let the loop below pass with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    // Binary mode hands the bytes on unchanged, line ends included.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto broken = fuzz::check_json_input(text.str());
    EXPECT_FALSE(broken.has_value()) << file.filename() << ": " << broken.value_or("");
  }
}

TEST(JsonFuzzRegressionTest, AnErrorTextKeepsAnEmbeddedNul) {
  try {
    json::read_text<ConnectionConfig>(R"({"id":"1","name":"n","dbType":"a\u0000b","host":"h","port":1,"user":"u"})");
    FAIL() << "an unknown database kind must not read";
  } catch (const json::JsonError& e) {
    // The NUL is added as a char because a literal holding it would be cut there on its way into
    // std::string. Column 40 is the closing quote of the dbType value.
    EXPECT_EQ(e.message(), std::string("unknown variant `a") + '\0' +
                               "b`, expected one of `mySQL`, `postgreSQL`, `sqlServer`, `sqlite`, `oracle`, "
                               "`mongoDB` at line 1 column 40");
  }
}

}  // namespace
}  // namespace tw
