// The saved SQL scripts; see script_manager.hpp.
#include "scripts/script_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/text.hpp"
#include "history/civil_time.hpp"
#include "history/store_error.hpp"
#include "util/atomic_file.hpp"
#include "util/confined_path.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

// Handed to confined_existing_path both when an opened script is saved and when one is read, so
// the two refuse in the same words.
constexpr const char* kRefused = "Refused: the path lies outside the connection's script folder";

fs::path scripts_root(const fs::path& data_dir) { return data_dir / "scripts"; }

// `s` with every byte that is not part of a valid UTF-8 sequence replaced
// by U+FFFD, so a path can travel as a JSON text.
std::string to_valid_utf8_lossy(const std::string& s) {
  if (is_valid_utf8(s)) return s;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length: 0xC3 shifted right by 5 is 0x6, so two bytes; 0xE2
    // shifted by 4 is 0xE, so three. A continuation byte such as 0x80 fits no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The lead byte only promises a length. The bounds test keeps a sequence cut off at the end
    // from passing, and the slice test catches wrong continuation bytes.
    if (len != 0 && i + len <= s.size() && is_valid_utf8(std::string_view(s).substr(i, len))) {
      out.append(s, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so good text right after a bad byte survives: E2 41 becomes
      // U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Has to run before the id is joined to a path, since the id is used as a folder name without
// encoding.
void check_connection(const std::string& connection_id) {
  if (auto bad = check_plain_name(connection_id, "connectionId")) throw StoreError("Refused: " + *bad);
}

// The database and schema are passed through as the caller knows them; they are not worked out
// from the path here.
ScriptInfo info_of(const fs::path& p, std::optional<std::string> database, std::optional<std::string> schema) {
  struct statx sx {};
  // statx is used because plain stat has no field for the creation time.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) throw StoreError(os_error_text(errno));
  ScriptInfo info;
  const std::string name = p.filename().string();
  // A file name that is not valid UTF-8 is reported as empty, while the path keeps its readable
  // parts.
  info.name = is_valid_utf8(name) ? name : std::string();
  info.path = to_valid_utf8_lossy(p.string());
  info.database = std::move(database);
  info.schema = std::move(schema);
  // A file system that keeps no creation time reports the last write.
  const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  info.createdAt = rfc3339_utc(born.tv_sec, born.tv_nsec);
  info.modifiedAt = rfc3339_utc(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return info;
}

// The comparison is case sensitive: a.sql counts, a.SQL does not. A file called just ".sql" has no
// extension by the rules of std::filesystem and does not count either.
bool has_sql_extension(const fs::path& p) { return p.extension() == ".sql" && p.stem() != ""; }

// Walks the connection folder depth first; links are not followed, so the
// walk neither leaves the folder nor runs in a cycle.
void collect_scripts(const fs::path& dir, const fs::path& base, std::vector<ScriptInfo>& out, int depth) {
  // Folders more than 64 levels below the base are left out without an error, which bounds the
  // recursion.
  if (depth > 64) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw StoreError(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw StoreError(ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) throw StoreError(ec.message());
    const fs::path p = it->path();
    if (fs::is_directory(status)) {
      collect_scripts(p, base, out, depth + 1);
      continue;
    }
    if (!fs::is_regular_file(status) || !has_sql_extension(p)) continue;
    // The last part is the file name, so shop/public/a.sql gives three parts and thus a database
    // and a schema, shop/a.sql only a database, and a.sql neither. Files deeper down still take
    // the first two levels.
    std::vector<std::string> parts;
    for (const auto& part : p.lexically_relative(base)) parts.push_back(part.string());
    std::optional<std::string> database, schema;
    if (parts.size() >= 2 && is_valid_utf8(parts[0])) database = decode_folder_name(parts[0]);
    if (parts.size() >= 3 && is_valid_utf8(parts[1])) schema = decode_folder_name(parts[1]);
    out.push_back(info_of(p, std::move(database), std::move(schema)));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check; without this one a partial list would pass as complete.
  if (ec) throw StoreError(ec.message());
}

}  // namespace

std::string rfc3339_utc(long long seconds, long nanos) {
  // Rounds down, also before 1970, so that the rest of the day is never negative: -1 second gives
  // day -1 and a rest of 86399, which prints as 23:59:59.
  long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  long long rest = seconds - days * 86400;
  const civil::Date d = civil::civil_from_days(days);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(d.year),
                        d.month, d.day, rest / 3600, rest / 60 % 60, rest % 60);
  std::string out(buf, static_cast<std::size_t>(n));
  // The shortest exact form is chosen: 500000000 prints .500, 250000 prints .000250 and 1 prints
  // .000000001.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03ld", nanos / 1'000'000);
    else if (nanos % 1000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06ld", nanos / 1000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09ld", nanos);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

fs::path ScriptManager::scripts_dir(const fs::path& data_dir, const std::string& connection_id,
                                    const std::optional<std::string>& database,
                                    const std::optional<std::string>& schema, bool create) {
  check_connection(connection_id);
  std::vector<std::string> levels{connection_id};
  if (database) {
    levels.push_back(encode_folder_name(*database));
    // A schema counts only below a database; given alone it is ignored and the connection's own
    // folder is answered.
    if (schema) levels.push_back(encode_folder_name(*schema));
  }
  auto made = make_confined_dirs(scripts_root(data_dir), levels, create);
  if (auto* err = std::get_if<std::string>(&made)) throw StoreError(*err);
  return std::get<fs::path>(made);
}

ScriptInfo ScriptManager::save_script(const fs::path& data_dir, const ScriptSave& r) const {
  fs::path file;
  // Declared outside both branches so that the lock is still held for the write and for reading
  // the file times afterwards.
  FileLock lock;
  // With a path, the name and the overwrite flag are not looked at, and database and schema only
  // pass through to the answer.
  if (r.path) {
    // Saving an opened script: back to the very file it came from.
    check_connection(r.connectionId);
    const fs::path conn = scripts_root(data_dir) / r.connectionId;
    std::string error;
    auto real = confined_existing_path(conn, fs::path(*r.path), kRefused, &error);
    if (!real) throw StoreError(error);
    std::error_code ec;
    if (!fs::is_regular_file(*real, ec) || !has_sql_extension(*real)) throw StoreError("Refused: not a script file");
    file = *real;
    lock = lock_file(file);
  } else {
    std::string name = r.name;
    if (!name.ends_with(".sql")) name += ".sql";
    // Comes before scripts_dir, so a refused name leaves no new folders behind.
    if (auto bad = check_plain_name(r.name, "The script name")) throw StoreError(*bad);
    const fs::path dir = scripts_dir(data_dir, r.connectionId, r.database, r.schema, /*create=*/true);
    file = dir / name;
    // Held from the look at the name to the write: of two saves of one new
    // name at once, the second finds the first one's file instead of
    // replacing it.
    lock = lock_file(file);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link under this name is refused rather than
    // followed; overwrite does not lift that refusal.
    if (::lstat(file.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) throw StoreError("Refused: " + file.string() + " is not a regular file");
      if (!r.overwrite) throw StoreError(std::string(kScriptExists));
    }
  }
  if (auto w = write_file_atomic(lock, r.content); !w) throw StoreError(w.error);
  return info_of(file, r.database, r.schema);
}

std::string ScriptManager::read_script(const fs::path& data_dir, const std::string& connection_id,
                                       const std::string& path) const {
  check_connection(connection_id);
  const fs::path conn = scripts_root(data_dir) / connection_id;
  std::string error;
  bool missing = false;
  auto real = confined_existing_path(conn, fs::path(path), kRefused, &error, &missing);
  if (!real) throw StoreError(missing ? std::string(kScriptNotFound) : error);
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) throw StoreError("Refused: not a script file");
  auto text = read_file(*real, &error);
  if (!text) throw StoreError(error);
  // Refused rather than repaired: if bytes were replaced here, saving the opened script would
  // write the altered text over the file.
  if (!is_valid_utf8(*text)) throw StoreError("stream did not contain valid UTF-8");
  return *text;
}

std::vector<ScriptInfo> ScriptManager::list_scripts(const fs::path& data_dir, const std::string& connection_id,
                                                    const std::optional<std::string>& database,
                                                    const std::optional<std::string>& schema) const {
  // Nothing is created here, so listing a connection without scripts gives an empty list and
  // leaves no folder behind.
  const fs::path conn = scripts_dir(data_dir, connection_id, std::nullopt, std::nullopt, /*create=*/false);
  struct stat st {};
  if (::lstat(conn.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::vector<ScriptInfo> out;
  if (!database) {
    collect_scripts(conn, conn, out, 0);
    return out;
  }
  // Created when missing, so a database or schema without scripts lists as empty instead of
  // failing when the folder is opened.
  const fs::path dir = scripts_dir(data_dir, connection_id, database, schema, /*create=*/true);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw StoreError(ec.message());
  // Not recursive: with only a database given, scripts inside its schema folders are not listed.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw StoreError(ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) throw StoreError(ec.message());
    if (fs::is_regular_file(status) && has_sql_extension(it->path()))
      out.push_back(info_of(it->path(), database, schema));
  }
  if (ec) throw StoreError(ec.message());
  return out;
}

}  // namespace tw
