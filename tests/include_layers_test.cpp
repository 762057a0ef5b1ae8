// The layers of the back end, read from its #include lines.
//
// From the ground up: util, json, app, models, the driver kit (db/common and
// the shared SQL helpers), the driver contract (the rest of db/: the
// contract, the registry of kinds, the live connections), the drivers (one
// folder each under db/), and above them every other folder (settings,
// persistence, commands, io, ai, history, scripts, startup, shell), which
// this test does not order among themselves. A source includes headers of
// its own layer and the layers below it only; no driver includes another
// driver's headers. The kit sits below the contract: the contract's
// operations take the kit's types (a row sink, a batch stream, a dialect),
// and the kit knows nothing of the contract, so a kit helper serves any
// driver without it.
//
// One edge goes up on purpose: db/builtin_drivers.cpp, the list of the
// drivers of this build, includes each driver folder's register.hpp (its
// facts and its opener), and nothing else of the folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSrc = fs::path(TARNWICK_SOURCE_DIR) / "src";

// Where a source (a path under src/, with forward slashes) stands.
struct Layer {
  int rank;          // higher stands on lower
  std::string name;  // what a failure prints; a driver's names its folder
  bool driver = false;
};

constexpr int kAbove = 100;  // the folders above the drivers

Layer layer_of(const std::string& path) {
  static const std::vector<std::pair<std::string, Layer>> grounds = {
      {"util/", {0, "util"}},     {"json/", {1, "json"}},         {"app/", {2, "app"}},
      {"models/", {3, "models"}}, {"db/common/", {4, "the kit"}}, {"db/sql_text.", {4, "the kit"}},
  };
  for (const auto& [prefix, layer] : grounds) {
    if (path.rfind(prefix, 0) == 0) return layer;
  }
  if (path.rfind("db/", 0) == 0) {
    const std::string rest = path.substr(3);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return {5, "the contract"};
    return {6, "the " + rest.substr(0, slash) + " driver", true};
  }
  return {kAbove, path.substr(0, path.find('/'))};
}

struct Edge {
  std::string from;
  std::string to;
};

// The project headers each source includes ("db/driver.hpp"); system and
// library headers (<...>) are not ours.
std::vector<Edge> include_edges() {
  static const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<Edge> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".hpp" && ext != ".cpp") continue;
    const std::string from = fs::relative(entry.path(), kSrc).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, include) && fs::exists(kSrc / m[1].str())) out.push_back({from, m[1].str()});
    }
  }
  return out;
}

// Why the edge breaks the layers, or none.
std::optional<std::string> fault_of(const Edge& e) {
  const Layer from = layer_of(e.from);
  const Layer to = layer_of(e.to);
  if (e.from == "db/builtin_drivers.cpp" && to.driver) {
    if (fs::path(e.to).filename() == "register.hpp") return std::nullopt;
    return "the list of drivers includes a driver's own header, not its register.hpp";
  }
  if (from.driver && to.driver && from.name != to.name) return from.name + " includes " + to.name;
  if (from.rank < kAbove && to.rank > from.rank) return from.name + " includes " + to.name + ", which stands on it";
  return std::nullopt;
}

TEST(IncludeLayers, EveryIncludeGoesToItsOwnLayerOrBelow) {
  const std::vector<Edge> edges = include_edges();
  ASSERT_GT(edges.size(), 500u) << "the sources were not found under " << kSrc;
  std::vector<std::string> faults;
  for (const auto& e : edges) {
    if (auto why = fault_of(e)) faults.push_back(e.from + " -> " + e.to + ": " + *why);
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The rule itself, on edges that break it and edges that keep it, so that a
// tree that happens to be clean does not hide a rule that sees nothing.
TEST(IncludeLayers, TheRuleSeesEachKindOfFault) {
  struct Case {
    Edge edge;
    bool fault;
  } cases[] = {
      {{"db/db_manager.cpp", "persistence/config_manager.hpp"}, true},
      {{"db/common/pool.hpp", "db/driver.hpp"}, true},
      {{"db/mysql/edit.cpp", "db/postgres/facts.hpp"}, true},
      {{"util/damaged_file.cpp", "app/logging.hpp"}, true},
      {{"models/connection.hpp", "db/engine_facts.hpp"}, true},
      {{"db/builtin_drivers.cpp", "db/mysql/mysql_driver.hpp"}, true},
      {{"db/builtin_drivers.cpp", "db/mysql/register.hpp"}, false},
      {{"db/driver.hpp", "db/common/db_error.hpp"}, false},
      {{"db/mysql/edit.cpp", "db/common/row_edit.hpp"}, false},
      {{"db/mysql/edit.cpp", "db/mysql/binding.hpp"}, false},
      {{"commands/db_commands.cpp", "io/export_writers.hpp"}, false},
      {{"app/dispatcher.hpp", "util/error.hpp"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.edge).has_value(), c.fault) << c.edge.from << " -> " << c.edge.to;
  }
}

}  // namespace
