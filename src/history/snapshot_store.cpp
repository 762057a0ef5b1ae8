// Per-tab snapshots; see snapshot_store.hpp.
#include "history/snapshot_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "app/text.hpp"
#include "history/civil_time.hpp"
#include "history/store_error.hpp"
#include "util/atomic_file.hpp"
#include "util/confined_path.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

constexpr std::string_view kExtension = ".sql";
// The leading dot matters: `regular_files` skips hidden names, so a file still being written is
// not listed, compared with or pruned as a snapshot.
constexpr std::string_view kTempPrefix = ".snapshot-";
constexpr const char* kRefused = "Refused: the path lies outside the snapshots folder";

LocalSeconds local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // Counts the local wall clock as if every day had 86400 seconds and no zone applied.
  // `snapshot_stamp` turns the number back into the same clock digits. `tm_year` counts from 1900
  // and `tm_mon` from 0, hence the two additions.
  return civil::days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

fs::path snapshots_root(const fs::path& data_dir) { return data_dir / "snapshots"; }

// Whether `name` is a snapshot file name that pruning may touch.
bool is_snapshot_name(std::string_view name) {
  // A fitting name has 19 characters, as in "20250301_081542.sql". `save` reads the stamps of
  // names that passed this test without checking the result, so loosening it would break that.
  return name.size() == 15 + kExtension.size() && name.ends_with(kExtension) &&
         parse_snapshot_stamp(name.substr(0, 15)).has_value();
}

// The regular files directly in `dir` (links and folders left out), in
// listing order. Hidden files (locks, files being written) are not
// snapshots. `strict` makes an unreadable entry an error.
std::vector<std::string> regular_files(const fs::path& dir, bool strict) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw StoreError(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw StoreError(ec.message());
    // Looks at the entry itself and not at what it points to, so a link to a regular file is left
    // out.
    const auto status = it->symlink_status(ec);
    if (ec) {
      if (strict) throw StoreError(ec.message());
      ec.clear();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    out.push_back(std::move(name));
  }
  // A failed increment turns the iterator into the end one, so the loop stops without reaching its
  // own check. This one keeps a half-read folder from passing as complete.
  if (ec) throw StoreError(ec.message());
  return out;
}

// The whole content of a snapshot file. Snapshots are created whole and
// never changed, so no lock is needed (and none is left beside them).
std::optional<std::string> read_whole(const fs::path& p, std::string* error = nullptr) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }
  UniqueFd hold(fd);
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    // A read may give less than asked for, so just a count of 0 means the end of the file. A call
    // broken off by a signal is repeated.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = os_error_text(errno);
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Creates `dir/name` holding `content`, never replacing a file: the text
// goes to a temporary file first, which is then hard-linked to the name.
// Answers 0, EEXIST when the name is taken, or another errno.
int create_exclusive(const fs::path& dir, const std::string& name, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the counter keeps the threads of one process apart,
  // so two writers do not pick the same temporary name at once.
  const fs::path tmp = dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "." + std::to_string(++counter));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  UniqueFd hold(fd);
  std::size_t done = 0;
  // A write may take just part of the data, so the loop goes on from where the last one ended.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the final name exists. Otherwise a crash could leave a
  // snapshot name with missing or cut-off content.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  // A hard link fails with EEXIST when the name is taken, where a plain rename would replace the
  // file. The temporary name is removed either way; after success the content lives on under
  // `name`.
  const int linked = ::link(tmp.c_str(), (dir / name).c_str()) == 0 ? 0 : errno;
  ::unlink(tmp.c_str());
  if (linked == 0) {
    // Syncs the folder so that the new name itself survives a crash. A failure here is not
    // reported, because the snapshot already exists.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return linked;
}

}  // namespace

std::string snapshot_stamp(LocalSeconds t) {
  // Rounds the day down for times before 1970 too. For -1 this gives day -1 and 86399 seconds,
  // which is 23:59:59 on 31 December 1969.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t secs = t - days * 86400;
  const civil::Date d = civil::civil_from_days(days);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u_%02lld%02lld%02lld", static_cast<long long>(d.year), d.month, d.day,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::optional<LocalSeconds> parse_snapshot_stamp(std::string_view s) {
  // The length test comes first, as everything below indexes the text without checking bounds.
  if (s.size() != 15 || s[8] != '_') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(11, 2), se = num(13, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // Second 60 is refused here, unlike in `parse_rfc3339`. The numbers `local_now` returns cannot
  // produce it, since a leap second carries into the next minute.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > civil::days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *se > 59) {
    return std::nullopt;
  }
  return civil::days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se;
}

// An empty clock falls back to the local time, so `clock_` can be called without a test.
SnapshotStore::SnapshotStore(LocalClock clock) : clock_(clock ? std::move(clock) : LocalClock(local_now)) {}

// The levels are connection, database, schema and tab, and empty ones are left out. A schema
// counts just under a database. `collect_snapshot_summaries` reads the levels back by their
// number, so a change to this order has to be made there too.
fs::path SnapshotStore::tab_folder(const fs::path& data_dir, const SnapshotTarget& t) const {
  std::vector<std::string> levels;
  if (!t.connectionId.empty()) {
    if (auto bad = check_plain_name(t.connectionId, "connectionId")) throw StoreError("Refused: " + *bad);
    levels.push_back(t.connectionId);
  }
  if (t.database && !t.database->empty()) {
    levels.push_back(encode_folder_name(*t.database));
    if (t.schema && !t.schema->empty()) levels.push_back(encode_folder_name(*t.schema));
  }
  if (!t.tabId.empty()) {
    if (auto bad = check_plain_name(t.tabId, "tabId")) throw StoreError("Refused: " + *bad);
    levels.push_back(t.tabId);
  }
  // The tab folder may not be the snapshots folder itself.
  if (levels.empty()) throw StoreError("Refused: no tab folder is named");
  auto made = make_confined_dirs(snapshots_root(data_dir), levels, /*create=*/true);
  if (auto* err = std::get_if<std::string>(&made)) throw StoreError(*err);
  return std::get<fs::path>(made);
}

void SnapshotStore::save(const fs::path& data_dir, const SnapshotTarget& target, const std::string& content,
                         std::optional<std::uint64_t> limit, std::optional<std::uint64_t> limit_days) const {
  const fs::path dir = tab_folder(data_dir, target);
  // One save of a tab folder at a time, across processes: the newest
  // snapshot compared with must still be the newest when the next is named.
  FileLock lock = lock_file(dir / ".lock");
  // Done under the lock and before this save creates a temporary file of its own.
  sweep_dead_writer_files(dir, kTempPrefix);

  std::vector<std::string> snaps;
  for (auto& n : regular_files(dir, /*strict=*/false)) {
    if (is_snapshot_name(n)) snaps.push_back(std::move(n));
  }
  // The stamps have a fixed width with the largest unit first, so text order is time order and the
  // last name is the newest.
  std::sort(snaps.begin(), snaps.end());
  const LocalSeconds now = clock_();
  LocalSeconds stamp = now;
  if (!snaps.empty()) {
    auto text = read_whole(dir / snaps.back());
    // Unchanged content ends the save here: no file is written, and the limits are not applied
    // either. A newest snapshot that cannot be read counts as different and does not stop the
    // save.
    if (text && *text == content) return;
    // Never name a snapshot before the newest one.
    const LocalSeconds newest = *parse_snapshot_stamp(std::string_view(snaps.back()).substr(0, 15));
    // If the newest is 10:00:05 and the clock says 10:00:05, or was set back to 09:00, the new one
    // is named 10:00:06. Without this the next save would compare with the wrong snapshot.
    stamp = std::max(stamp, newest + 1);
  }
  std::string written;
  // The name may still be taken by something the listing left out, such as a folder or a link.
  // Each try then moves on by one second, and after 1000 further tries the error is reported.
  for (int attempt = 0;; ++attempt, ++stamp) {
    written = snapshot_stamp(stamp) + std::string(kExtension);
    const int err = create_exclusive(dir, written, content);
    if (err == 0) break;
    if (err != EEXIST || attempt >= 1000) throw StoreError(os_error_text(err));
  }

  // Pruning looks only at snapshot files, and never at the one just written.
  snaps.clear();
  for (auto& n : regular_files(dir, /*strict=*/false)) {
    if (is_snapshot_name(n) && n != written) snaps.push_back(std::move(n));
  }
  std::sort(snaps.begin(), snaps.end());
  if (limit_days) {
    std::erase_if(snaps, [&](const std::string& n) {
      const LocalSeconds t = *parse_snapshot_stamp(std::string_view(n).substr(0, 15));
      const std::int64_t whole_days = (now - t) / 86400;  // toward zero; negative in the future
      // With a limit of 2, an age of 2 days 23 hours counts as 2 and stays, while 3 full days go.
      // The sign is tested before the cast, because a negative age would turn into a huge unsigned
      // number.
      if (whole_days <= 0 || static_cast<std::uint64_t>(whole_days) <= *limit_days) return false;
      ::unlink((dir / n).c_str());
      // The name leaves the list even when the delete failed, so the count limit below does not
      // reckon with it.
      return true;
    });
  }
  if (limit) {
    // The new snapshot is one of the `limit` kept.
    const std::uint64_t keep_old = *limit == 0 ? 0 : *limit - 1;
    if (snaps.size() > keep_old) {
      const std::size_t drop = snaps.size() - static_cast<std::size_t>(keep_old);
      for (std::size_t i = 0; i < drop; ++i) ::unlink((dir / snaps[i]).c_str());
    }
  }
}

std::vector<SnapshotInfo> SnapshotStore::list(const fs::path& data_dir, const SnapshotTarget& target) const {
  // This creates the folder when it is missing, so listing a tab that was never saved gives an
  // empty list and not an error.
  const fs::path dir = tab_folder(data_dir, target);
  std::vector<SnapshotInfo> out;
  // Names are not held to the stamp pattern here, so a regular file that pruning would leave alone
  // is listed as well. An entry that cannot be examined fails the whole call.
  for (const auto& name : regular_files(dir, /*strict=*/true)) {
    if (!is_valid_utf8(name)) continue;
    const fs::path p = dir / name;
    out.push_back(SnapshotInfo{p.stem().string(), p.string()});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.timestamp > b.timestamp; });
  return out;
}

std::string SnapshotStore::read(const fs::path& data_dir, const std::string& path) const {
  std::string error;
  // The steps below work on the resolved path this answers and not on the text the caller passed
  // in.
  auto real = confined_existing_path(snapshots_root(data_dir), fs::path(path), kRefused, &error);
  if (!real) throw StoreError(error);
  std::error_code ec;
  // A path inside the snapshots folder may still name a folder, which has no text to answer.
  if (!fs::is_regular_file(*real, ec)) throw StoreError("Refused: not a snapshot file");
  auto text = read_whole(*real, &error);
  if (!text) throw StoreError(error);
  if (!is_valid_utf8(*text)) throw StoreError("stream did not contain valid UTF-8");
  return *text;
}

namespace {

// Walks `dir` depth first without following links (so no cycle and no
// escape), appending one summary per folder that holds snapshot files.
void collect_snapshot_summaries(const fs::path& base, const fs::path& dir, std::vector<SnapshotSummary>& out,
                                int depth) {
  // The root is depth 0 and `tab_folder` names at most four levels, so ordinary snapshots lie far
  // above this limit. It bounds the recursion for deeper trees.
  if (depth > 64) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw StoreError(ec.message());
  std::vector<std::string> stems;
  bool holds = false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw StoreError(ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) throw StoreError(ec.message());
    const fs::path p = it->path();
    if (fs::is_directory(status)) {
      collect_snapshot_summaries(base, p, out, depth + 1);
      continue;
    }
    // The extension test also passes over the store's own helper files: ".lock" has no extension
    // and ".snapshot-123.4" has ".4".
    if (!fs::is_regular_file(status) || p.extension() != ".sql" || p.stem().empty()) continue;
    // Set before the name is checked for UTF-8. A folder whose snapshot names are all unreadable
    // still gets a summary, with a count of 0 and no last snapshot.
    holds = true;
    const std::string stem = p.stem().string();
    if (is_valid_utf8(stem)) stems.push_back(stem);
  }
  if (ec) throw StoreError(ec.message());
  if (!holds) return;
  std::vector<std::string> parts;
  for (const auto& part : dir.lexically_relative(base)) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    // An unreadable part becomes an empty text instead of being skipped, because the number of
    // parts decides below which one is the database or schema.
    parts.push_back(is_valid_utf8(s) ? s : std::string());
  }
  // Files lying directly in the snapshots folder belong to no tab, so they give no summary.
  if (parts.empty()) return;
  SnapshotSummary s;
  s.connectionId = parts.front();
  s.tabId = parts.back();
  // Two parts are connection and tab, three have the database between them, and four the database
  // and the schema. With a single part, the connection and tab ids are both that part.
  if (parts.size() == 3 || parts.size() == 4) s.database = decode_folder_name(parts[1]);
  if (parts.size() == 4) s.schema = decode_folder_name(parts[2]);
  s.snapshotCount = stems.size();
  if (!stems.empty()) s.lastSnapshot = *std::max_element(stems.begin(), stems.end());
  out.push_back(std::move(s));
}

}  // namespace

std::vector<SnapshotSummary> SnapshotStore::summaries(const fs::path& data_dir) const {
  const fs::path root = snapshots_root(data_dir);
  std::error_code ec;
  // A missing snapshots folder means there are no snapshots yet; unlike `list`, this creates
  // nothing.
  if (!fs::is_directory(root, ec)) return {};
  std::vector<SnapshotSummary> out;
  collect_snapshot_summaries(root, root, out, 0);
  std::stable_sort(out.begin(), out.end(), [](const SnapshotSummary& a, const SnapshotSummary& b) {
    // Folders without a last snapshot go to the end. Two of them compare as equal, which the sort
    // needs for a consistent order, and they keep the order in which they were found.
    if (!a.lastSnapshot || !b.lastSnapshot) return a.lastSnapshot.has_value() && !b.lastSnapshot.has_value();
    return *a.lastSnapshot > *b.lastSnapshot;
  });
  return out;
}

}  // namespace tw
