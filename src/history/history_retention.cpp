// Retention rules of the query history; see history_retention.hpp.
#include "history/history_retention.hpp"

#include "history/civil_time.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace tw {

namespace {

using civil::days_from_civil;
using civil::days_in_month;

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, unsigned& out) {
  // `pos` moves on success alone. After a failure `out` may hold a partial number, so callers must
  // not use it.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  unsigned year, month, day, hour, minute, second;
  // The parts are not initialised. They are read further down, after every `digits` call that
  // fills them has succeeded, because any failure returns at once.
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  // The month is tested first, so `days_in_month` is not asked about a month outside 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A leap second (60) reads as the last second of its minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped, not rounded, so `nanos` stays below 1e9 and
      // fits 32 bits.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" gives 5, then eight zeros make it 500000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool minus = s[pos] == '-';
    ++pos;
    unsigned oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The cast comes before the sign is applied, since negating the unsigned sum would wrap.
    // "+07:00" gives 25200 and "-07:00" gives -25200.
    offset = (minus ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole timestamp unreadable, and retention then keeps
  // the entry whatever its age.
  if (pos != s.size()) return std::nullopt;
  if (second == 60) second = 59;
  // Local time is UTC plus the offset, so the offset is taken away: 08:15:42 at +07:00 becomes
  // 01:15:42 UTC.
  const std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return Instant{secs, nanos};
}

Instant to_instant(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative rest. One nanosecond before
  // 1970 gives 0 and -1, which becomes second -1 and 999999999 nanoseconds. Comparing instants
  // field by field needs this form.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return Instant{secs, static_cast<std::int32_t>(rest)};
}

void prune_history_by_age(std::vector<QueryHistoryEntry>& list, Instant cutoff) {
  std::erase_if(list, [&](const QueryHistoryEntry& e) {
    auto t = parse_rfc3339(e.timestamp);
    return t && *t < cutoff;
  });
}

std::vector<QueryHistoryEntry> history_for_tab(std::vector<QueryHistoryEntry> list, std::string_view tab_id) {
  std::erase_if(list, [&](const QueryHistoryEntry& e) { return !e.scriptId || *e.scriptId != tab_id; });
  return list;
}

std::vector<std::size_t> retained_indexes(const std::vector<QueryHistoryEntry>& list, const AppSettings& settings,
                                          Instant now) {
  std::vector<std::size_t> keep;
  keep.reserve(list.size());
  // 1. Lifetime. The lifetime fits in 64 bits for any 32-bit parts, and so
  // does the cutoff: the earliest one lies ~3.7e14 s before 1970.
  std::optional<Instant> cutoff;
  if (settings.enableHistoryRetentionLifetime.value_or(false)) {
    // Each part is widened before it is multiplied, as a large number of days times 86400 would
    // not fit 32 bits.
    const std::int64_t life = static_cast<std::int64_t>(settings.historyMaxLifetimeDays.value_or(0)) * 86400 +
                              static_cast<std::int64_t>(settings.historyMaxLifetimeHours.value_or(0)) * 3600 +
                              static_cast<std::int64_t>(settings.historyMaxLifetimeMinutes.value_or(0)) * 60;
    // A lifetime that adds up to zero sets no cutoff, so switching the rule on without a length
    // drops nothing.
    if (life > 0) cutoff = Instant{now.seconds - life, now.nanos};
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (cutoff) {
      auto t = parse_rfc3339(list[i].timestamp);
      if (t && *t < *cutoff) continue;
    }
    keep.push_back(i);
  }
  // 2. Per connection: walk from the newest, counting per connection.
  if (settings.enableHistoryRetentionPerConnection.value_or(false) && settings.historyMaxPerConnection) {
    const std::uint32_t max = *settings.historyMaxPerConnection;
    std::unordered_map<std::string, std::uint32_t> seen;
    std::vector<std::size_t> kept;
    // With connections A, B, A, A and a limit of 2, the walk keeps indexes 3, 2 and 1 and drops 0.
    // A limit of 0 drops everything, the entry just added included.
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
      std::uint32_t& n = seen[list[*it].connectionId];
      if (n < max) {
        ++n;
        kept.push_back(*it);
      }
    }
    // The walk collected the newest first. The total cap below cuts from the front and the caller
    // writes in this order, so it has to ascend again.
    std::reverse(kept.begin(), kept.end());
    keep = std::move(kept);
  }
  // 3. Total cap, always.
  std::uint32_t cap = kDefaultHistoryCap;
  if (settings.enableHistoryRetentionTotal.value_or(false) && settings.historyMaxTotal) cap = *settings.historyMaxTotal;
  // The front holds the oldest entries: 1003 kept indexes under a cap of 1000 lose the first
  // three.
  if (keep.size() > cap) keep.erase(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(keep.size() - cap));
  return keep;
}

}  // namespace tw
