// The build scripts in a box of their own, with a cmake that only notes how
// it was called: ./run.sh builds the desktop program alone (no test program
// for its first start to wait for), and CI builds with the everyday flags
// into the same tree, so neither throws away the other's objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::test::read_text_file;
using tw::test::run_process;
using tw::test::TempDir;
using tw::test::write_text_file;

namespace {

struct BuildScripts : ::testing::Test {
  TempDir box;

  void SetUp() override {
    fs::create_directories(box / "scripts");
    fs::create_directories(box / "bin");
    for (const char* script : {"run.sh", "scripts/build.sh"}) {
      fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / script, box.path() / script);
    }
    write_text_file(box / "scripts/install-deps.sh", "#!/usr/bin/env bash\nexit 0\n");
    // The stand-in cmake: one line per call; a build leaves a program that
    // says it started.
    write_text_file(box / "bin/cmake", R"(#!/usr/bin/env bash
echo "$*" >>"$BOX/cmake.log"
if [ "$1" = "--build" ]; then
  mkdir -p "$2"
  printf '#!/usr/bin/env bash\necho "started from %s: $*"\n' "$2" >"$2/tarnwick"
  chmod +x "$2/tarnwick"
fi
)");
    for (const char* f : {"run.sh", "scripts/build.sh", "scripts/install-deps.sh", "bin/cmake"}) {
      fs::permissions(box.path() / f, fs::perms::owner_all, fs::perm_options::add);
    }
  }

  // Runs `script` in the box (CI set when `ci`); the cmake calls it made.
  std::vector<std::string> run(const std::string& script, bool ci, std::vector<std::string> args,
                               std::string* out = nullptr) {
    fs::remove(box / "cmake.log");
    std::vector<std::string> argv{"/usr/bin/env"};
    if (!ci) argv.push_back("-u");
    if (!ci) argv.push_back("CI");
    argv.push_back("bash");
    argv.push_back((box.path() / script).string());
    for (auto& a : args) argv.push_back(a);
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env{
        {"BOX", box.path().string()}, {"JOBS", "2"}, {"PATH", (box / "bin").string() + ":" + (path ? path : "")}};
    if (ci) env.emplace_back("CI", "1");
    auto r = run_process(argv, {}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (out) *out = r.out;
    std::vector<std::string> calls;
    std::string log = fs::exists(box / "cmake.log") ? read_text_file(box / "cmake.log") : "";
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      calls.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return calls;
  }
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(BuildScripts, RunBuildsTheDesktopProgramAloneAndStartsIt) {
  std::string out;
  auto calls = run("run.sh", false, {"--some-flag"}, &out);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(starts_with(calls[0], "-S . -B build -G Ninja")) << calls[0];
  EXPECT_EQ(calls[1], "--build build -j2 --target tarnwick");
  EXPECT_EQ(out, "started from build: --some-flag\n");
}

TEST_F(BuildScripts, CiFlagsBuildIntoTheSameTree) {
  struct Case {
    std::vector<std::string> args;
    bool ci;
    std::string configure, build;
  } cases[] = {
      {{"--no-tests"},
       true,
       "-S . -B build -G Ninja",
       "--build build -j2 --target tarnwick tarnwick-invoke tarnwick-bridge"},
      {{}, false, "-S . -B build -G Ninja", "--build build -j2"},
      {{"--app"}, true, "-S . -B build -G Ninja", "--build build -j2 --target tarnwick"},
  };
  for (const auto& c : cases) {
    auto calls = run("scripts/build.sh", c.ci, c.args);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(starts_with(calls[0], c.configure)) << calls[0];
    EXPECT_NE(calls[0].find("-DTARNWICK_WERROR=ON"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[1], c.build);
    // The configure call with CI set is the one without it, word for word.
    EXPECT_EQ(calls[0], run("scripts/build.sh", !c.ci, c.args).at(0));
  }
  std::string tree;
  run("scripts/build.sh", true, {"--tree"}, &tree);
  EXPECT_EQ(tree, "build\n");
  EXPECT_TRUE(run("scripts/build.sh", false, {"--tree"}, &tree).empty()) << "--tree builds nothing";
  EXPECT_EQ(tree, "build\n");
}
