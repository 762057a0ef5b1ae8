// Builds the tiny random-weight Qwen2 fixture (model.gguf, tokenizer.json and
// the numpy reference.json) with make_tiny_qwen2.py into a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tw::test {

//! Blocking. Writes the fixture of `kind` and `seed` into `dir`; answers reference.json.
inline nlohmann::json make_tiny_qwen2(const std::filesystem::path& dir, const std::string& kind, int seed,
                                      const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(TARNWICK_SOURCE_DIR) + "/tests/ai/builtin/make_tiny_qwen2.py",
                                   dir.string(), kind, std::to_string(seed)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ProcessResult r = run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return nlohmann::json::parse(read_text_file(dir / "reference.json"));
}

}  // namespace tw::test
