// Runs one import or export the way the commands do, for bench/*.sh to
// time against the database's own loader and dumper:
//   tarnwick-bench-io import KIND TARGET FILE TABLE   (CSV with header into a new table)
//   tarnwick-bench-io export KIND TARGET TABLE FORMAT OUT
// KIND is "sqlite" (TARGET a database file), "mysql" or "postgres" (TARGET
// "host:port:user:password:database"; an empty password is read from
// TARNWICK_BENCH_PASSWORD).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_manager.hpp"
#include "io/export_run.hpp"
#include "io/import_run.hpp"
#include "io/io_error.hpp"

using namespace tw;

static ConnectionConfig config_of(const std::string& kind, const std::string& target) {
  ConnectionConfig c;
  c.id = "bench";
  c.name = "bench";
  if (kind == "sqlite") {
    c.dbType = DbType::Sqlite;
    c.host = target;
    return c;
  }
  std::vector<std::string> parts;
  std::stringstream ss(target);
  for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
  if (parts.size() != 5) throw std::runtime_error(kind + " target: host:port:user:password:database");
  c.dbType = kind == "postgres" ? DbType::PostgreSQL : DbType::MySQL;
  c.host = parts[0];
  c.port = static_cast<std::uint16_t>(std::stoi(parts[1]));
  c.user = parts[2];
  // An empty password field reads TARNWICK_BENCH_PASSWORD, so the bench
  // scripts keep passwords off the command line.
  const char* env_password = std::getenv("TARNWICK_BENCH_PASSWORD");
  c.password = parts[3].empty() && env_password ? std::string(env_password) : parts[3];
  c.database = parts[4];
  return c;
}

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 5 && a[0] == "import") {
      DbManager db;
      db.connect(config_of(a[1], a[2]));
      ImportConfig cfg;
      cfg.connectionId = "bench";
      cfg.filePath = a[3];
      cfg.targetTable = a[4];
      cfg.hasHeader = true;
      for (int i = 0; i < 10; ++i) cfg.columnMappings["c" + std::to_string(i)] = "c" + std::to_string(i);
      std::string last;
      io::import_data(*db.driver("bench"), cfg, "bench", [&](const std::string& p) { last = p; });
      std::printf("%s\n", last.substr(0, 120).c_str());
      return 0;
    }
    if (a.size() == 6 && a[0] == "export") {
      DbManager db;
      db.connect(config_of(a[1], a[2]));
      ExportConfig cfg;
      cfg.connectionId = "bench";
      cfg.sourceType = "table";
      cfg.sourceName = a[3];
      cfg.outputFormat = a[4];
      cfg.outputPath = a[5];
      io::export_data(*db.driver("bench"), cfg, std::nullopt, OpContext{});
      return 0;
    }
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: tarnwick-bench-io import KIND TARGET FILE TABLE | export KIND TARGET TABLE FORMAT OUT\n");
  return 2;
}
