// The conformance suite's shared fixture code: the registry of the drivers'
// entries (each kind's entry is a file of its own, <kind>_entry.cpp, which
// registers itself), the helpers entries share (entry_support.hpp) and the
// fixture's own steps.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "db/conformance/conformance.hpp"
#include "db/conformance/entry_support.hpp"
#include "db/driver_registry.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {

// Supplies the steps by which the conformance suite gets from a registered driver kind to a
// running test. Registrations made during static initialisation collect entry makers; the first
// call to driver_entries runs them into one sorted list, and entry_params hands out pointers into
// that list as test parameters. SetUp then opens a backend for the chosen entry, on which run and
// rows depend. The free functions build shell words, database names and literals.
OpenedDriver open_through_registry(const ConnectionConfig& config) { return DriverRegistry::global().open(config); }

// Inside single quotes the shell has no escape, so each quote closes the word, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Only the script path is quoted here; `command` reaches the shell as it stands, so callers must
// quote its words themselves.
std::optional<std::string> run_client(const std::string& command, const std::string& script) {
  std::string out;
  FILE* p = ::popen((command + " < " + shell_word(script) + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  // Reading to the end before pclose keeps a client with much output from blocking on a full pipe.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = ::pclose(p);
  if (status == 0) return std::nullopt;
  return out + "(exit status " + std::to_string(status) + ")";
}

std::string database_for(const std::string& test_id) {
  std::string name = "twc_";
  for (char c : test_id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // A cut name is 47 characters, an underscore and 16 hex digits, 64 in all. The hash is taken of
  // the unaltered id, so long ids that share a beginning still differ.
  if (name.size() > 48) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(test_id));
    name = name.substr(0, 47) + "_" + hash;
  }
  return name;
}

std::string hex_literal(std::string_view hex) { return "X'" + std::string(hex) + "'"; }

std::optional<std::string> Backend::restore_with_client(const std::string& path) {
  setup(read_text_file(path));
  return std::nullopt;
}

namespace {

// The registered entries' makers; filled while the program starts.
std::vector<DriverEntry (*)()>& makers() {
  // A local static exists from its first use, so registrations from other source files can run in
  // any order.
  static std::vector<DriverEntry (*)()> all;
  return all;
}

}  // namespace

EntryRegistration::EntryRegistration(DriverEntry (*make)()) { makers().push_back(make); }

// Built once: a maker registered after the first call is not picked up.
const std::vector<DriverEntry>& driver_entries() {
  static const std::vector<DriverEntry> entries = [] {
    std::vector<DriverEntry> out;
    for (auto* make : makers()) out.push_back(make());
    // The order of registration is the order the linker met the files in.
    std::stable_sort(out.begin(), out.end(),
                     [](const DriverEntry& a, const DriverEntry& b) { return a.kind < b.kind; });
    return out;
  }();
  return entries;
}

std::vector<const DriverEntry*> entry_params() {
  std::vector<const DriverEntry*> out;
  // The pointers stay valid because the list is static and const.
  for (const auto& e : driver_entries()) out.push_back(&e);
  return out;
}

void PrintTo(const DriverEntry* entry, std::ostream* os) { *os << entry->name; }

std::string entry_name(const ::testing::TestParamInfo<const DriverEntry*>& info) { return info.param->name; }

void DriverConformance::SetUp() {
  // The skip returns before anything is opened, so backend_ stays empty for an unavailable driver.
  if (auto why = entry().unavailable()) GTEST_SKIP() << *why;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  backend_ = entry().open(std::string(info->name()));
}

std::optional<std::string> DriverConformance::not_applicable(Case c) const {
  auto it = entry().not_applicable.find(c);
  if (it == entry().not_applicable.end()) return std::nullopt;
  return "not applicable to " + entry().name + ": " + it->second;
}

QueryResult DriverConformance::run(const std::string& sql, OptText tab) {
  return driver().execute_query(sql, std::nullopt, std::nullopt, std::nullopt,
                                OpContext(CancelToken(), std::move(tab)));
}

json::Value DriverConformance::rows(const std::string& sql, OptText tab) {
  return json::parse(run(sql, std::move(tab)).rows.joined());
}

}  // namespace tw::test::conformance
