// The retention rules of the history and the timestamp reader they use.
#include "history/history_retention.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tw::AppSettings;
using tw::Instant;
using tw::parse_rfc3339;
using tw::QueryHistoryEntry;

namespace {

// Tests retention as a calculation without files: it gets a list, the settings and a fixed current
// time, and answers the positions to keep, which the tests turn into a short text of ids. The
// clock is not read, so results are the same on each run. Lifetimes depend on the timestamp
// reader, which is therefore tested first. For the count limits an entry's age is its place in the
// list, so the order in which a test lists its entries is part of the case.
QueryHistoryEntry retained_entry(std::string id, std::string connection,
                                 std::string timestamp = "2025-03-01T10:00:00Z") {
  QueryHistoryEntry e;
  e.id = std::move(id);
  e.query = "SELECT 1";
  e.timestamp = std::move(timestamp);
  e.connectionId = std::move(connection);
  e.status = "success";
  return e;
}

// Joins the kept ids with commas in the order given, so one comparison covers both the choice and
// the order; nothing kept gives an empty text. Each position must lie within the list.
std::string ids(const std::vector<QueryHistoryEntry>& list, const std::vector<std::size_t>& keep) {
  std::string out;
  for (std::size_t i : keep) out += (out.empty() ? "" : ",") + list[i].id;
  return out;
}

const Instant kNow = *parse_rfc3339("2025-03-01T12:00:00Z");

}  // namespace

TEST(Rfc3339, ReadsInstantsWithOffsetsAndRefusesOtherText) {
  const Instant base = *parse_rfc3339("2025-03-01T03:00:00Z");
  // Pins the count of seconds since 1970 to a known number. The cases compared with base would not
  // notice a reader that is off by a constant.
  EXPECT_EQ(base.seconds, 1740798000);
  struct Case {
    const char* text;
    std::optional<Instant> want;
  };
  // An offset is subtracted: 10:00 at +07:00 is 03:00 UTC, and 22:30 at -04:30 is 03:00 on the
  // next day. Fractions are padded or cut to nine digits, so .5 is 500000000. February 29 is valid
  // in 2024 but not in 2025. A missing offset, a point without digits and a trailing blank are
  // refused.
  const std::vector<Case> cases = {
      {"2025-03-01T10:00:00+07:00", base},
      {"2025-03-01 03:00:00z", base},
      {"2025-02-28t22:30:00-04:30", base},
      {"2025-03-01T03:00:00.5Z", Instant{base.seconds, 500000000}},
      {"2025-03-01T03:00:00.123456789123Z", Instant{base.seconds, 123456789}},
      {"2024-02-29T00:00:00Z", Instant{1709164800, 0}},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-03-01T03:00:00", std::nullopt},
      {"2025-03-01T03:00:00.Z", std::nullopt},
      {"2025-03-01T03:00:00Z ", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.want);
  }
}

TEST(HistoryRetention, RulesApplyInOrderByPositionNotTimestamp) {
  struct Case {
    const char* name;
    AppSettings settings;
    std::vector<QueryHistoryEntry> list;
    std::string kept;
  };
  AppSettings per2;
  per2.enableHistoryRetentionPerConnection = true;
  per2.historyMaxPerConnection = 2;
  AppSettings per0 = per2;
  per0.historyMaxPerConnection = 0;
  // Switched on but without a number: no limit, unlike a limit of 0, which drops everything.
  AppSettings per_without_max;
  per_without_max.enableHistoryRetentionPerConnection = true;
  AppSettings total2;
  total2.enableHistoryRetentionTotal = true;
  total2.historyMaxTotal = 2;
  // The reverse case: a number without its switch has no effect.
  AppSettings total_off;
  total_off.historyMaxTotal = 2;
  AppSettings hour;
  hour.enableHistoryRetentionLifetime = true;
  hour.historyMaxLifetimeHours = 1;
  // A lifetime of zero means no limit here, while a per-connection maximum of zero keeps nothing.
  AppSettings life_zero;
  life_zero.enableHistoryRetentionLifetime = true;
  life_zero.historyMaxLifetimeDays = 0;
  AppSettings all = hour;
  all.enableHistoryRetentionPerConnection = true;
  all.historyMaxPerConnection = 1;

  // With two per connection, A3 and A2 are the last two of A and stay, A1 goes, and B1 is alone in
  // its connection.
  const std::vector<QueryHistoryEntry> abaa = {retained_entry("A1", "A"), retained_entry("B1", "B"),
                                               retained_entry("A2", "A"), retained_entry("A3", "A")};
  // The current time is 12:00, so one hour puts the cutoff at 11:00. The entry exactly on it
  // stays, the one a minute before goes, and entries whose time cannot be read are kept, not
  // guessed at.
  const std::vector<QueryHistoryEntry> aged = {
      retained_entry("old", "A", "2025-03-01T10:59:00Z"), retained_entry("edge", "A", "2025-03-01T11:00:00Z"),
      retained_entry("new", "A", "2025-03-01T11:01:00Z"), retained_entry("bad", "A", "not a time"),
      retained_entry("empty", "A", "")};
  // The lifetime rule removes B-old first. Of the two A entries the later in the list stays,
  // although its timestamp is the earlier one, and "b" is a different connection from "B".
  const std::vector<QueryHistoryEntry> mixed = {retained_entry("A-new-but-first", "A", "2025-03-01T11:59:00Z"),
                                                retained_entry("B-old", "B", "2025-03-01T09:00:00Z"),
                                                retained_entry("A-last", "A", "2025-03-01T11:30:00Z"),
                                                retained_entry("b-case", "b", "2025-03-01T11:30:00Z")};
  const std::vector<Case> cases = {
      {"per connection 2", per2, abaa, "B1,A2,A3"},
      {"per connection 0 drops all", per0, abaa, ""},
      {"per connection without a maximum", per_without_max, abaa, "A1,B1,A2,A3"},
      {"total cap 2 drops the first", total2, abaa, "A2,A3"},
      {"total cap not switched on", total_off, abaa, "A1,B1,A2,A3"},
      {"lifetime 1 hour: cutoff kept, unreadable kept", hour, aged, "edge,new,bad,empty"},
      {"lifetime all zero", life_zero, aged, "old,edge,new,bad,empty"},
      {"lifetime, then per connection, case-sensitive", all, mixed, "A-last,b-case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.list, tw::retained_indexes(c.list, c.settings, kNow)), c.kept);
  }
}

TEST(HistoryRetention, CutoffIsExactToTheNanosecondAndTheDefaultCapIs1000) {
  AppSettings day;
  day.enableHistoryRetentionLifetime = true;
  day.historyMaxLifetimeDays = 1;
  // One day before the current time is February 28 at 12:00. The first entry misses that by a
  // single nanosecond, so comparing whole seconds with rounding would be noticed.
  const std::vector<QueryHistoryEntry> list = {retained_entry("older", "A", "2025-02-28T11:59:59.999999999Z"),
                                               retained_entry("at", "A", "2025-02-28T12:00:00Z")};
  EXPECT_EQ(ids(list, tw::retained_indexes(list, day, kNow)), "at");

  // The longest lifetime the settings can hold must still answer.
  AppSettings longest;
  longest.enableHistoryRetentionLifetime = true;
  // UINT32_MAX days alone is about 3.7e14 seconds, which would overflow 64 bits if counted in
  // nanoseconds. A wrapped cutoff could land after the entries and drop them.
  longest.historyMaxLifetimeDays = UINT32_MAX;
  longest.historyMaxLifetimeHours = UINT32_MAX;
  longest.historyMaxLifetimeMinutes = UINT32_MAX;
  EXPECT_EQ(ids(list, tw::retained_indexes(list, longest, kNow)), "older,at");

  std::vector<QueryHistoryEntry> many;
  // One more than the cap that applies with default settings. The first entry goes, so positions 1
  // to 1000 remain.
  for (int i = 0; i < 1001; ++i) many.push_back(retained_entry(std::to_string(i), "A"));
  auto keep = tw::retained_indexes(many, AppSettings{}, kNow);
  ASSERT_EQ(keep.size(), 1000u);
  EXPECT_EQ(keep.front(), 1u);
  EXPECT_EQ(keep.back(), 1000u);
}

TEST(HistoryRetention, ForTabMatchesExactlyAndKeepsOrder) {
  std::vector<QueryHistoryEntry> list = {retained_entry("1", "A"), retained_entry("2", "A"), retained_entry("3", "A"),
                                         retained_entry("4", "A")};
  list[0].scriptId = "tab";
  // Differs from "tab" by case alone, and the third entry has no tab id at all; neither may match.
  list[1].scriptId = "Tab";
  list[3].scriptId = "tab";
  // This returns the entries themselves, not positions, in list order.
  auto got = tw::history_for_tab(list, "tab");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "1");
  EXPECT_EQ(got[1].id, "4");
  EXPECT_TRUE(tw::history_for_tab(list, "none").empty());
}
