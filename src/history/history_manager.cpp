// The query history file and its copy in memory; see history_manager.hpp.
#include "history/history_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "history/data_folders.hpp"
#include "history/history_retention.hpp"
#include "history/store_error.hpp"
#include "json/json.hpp"
#include "history/damaged_file.hpp"

namespace fs = std::filesystem;

namespace tw {

namespace {

constexpr const char* kFileName = "query-history.json";

// The JSON array of the elements that `keep` (called once per element, in
// order) lets through, sized once.
template <class Keep>
std::string joined_array(const std::vector<std::string>& elements, Keep keep) {
  std::vector<const std::string*> chosen;
  chosen.reserve(elements.size());
  // Counts the two brackets and one comma per chosen element. Elements of 10 and 20 bytes reserve
  // 34 and fill 33, so the text is built without growing.
  std::size_t total = 2;
  for (const auto& e : elements) {
    if (!keep(e)) continue;
    chosen.push_back(&e);
    total += e.size() + 1;
  }
  std::string out;
  out.reserve(total);
  out += '[';
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i != 0) out += ',';
    out += *chosen[i];
  }
  out += ']';
  return out;
}

}  // namespace

std::string history_file_piece(const QueryHistoryEntry& entry) {
  const std::string pretty = json::write_pretty(entry);
  std::string out;
  out.reserve(pretty.size() + 64);
  // The first line gets its indent here; each later one gets it after the line break that precedes
  // it.
  out += "  ";
  // Line breaks inside texts are escaped, so every raw "\n" is structure.
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string history_file_text(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return "[]";
  // Four bytes for the opening and closing lines, two per piece for its separator. Two pieces of
  // 50 bytes reserve 108 and use 106, as the last one has no separator.
  std::size_t total = 4;
  for (const auto& p : pieces) total += p.size() + 2;
  std::string out;
  out.reserve(total);
  out += "[\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += ",\n";
    out += pieces[i];
  }
  out += "\n]";
  return out;
}

HistoryManager::HistoryManager(Clock clock) : clock_(std::move(clock)) {}

fs::path HistoryManager::file_path(const fs::path& data_dir) { return data_dir / "history" / kFileName; }

// Answers the kept copy itself, not a duplicate, so whoever changes its lists must first `forget`
// it, as `add` does. A null answer is possible just when `damaged` is given.
std::shared_ptr<HistoryManager::Copy> HistoryManager::load(const FileLock& held, std::string* damaged) {
  const fs::path& file = held.path();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // `errno` is saved first because the locking and erasing in `forget` may change it.
    const int err = errno;
    forget(file);
    // A missing file reads as an empty list. This copy is not put in the map, and its default
    // stamp, with size -1, matches no real file.
    if (err == ENOENT) return std::make_shared<Copy>();
    throw StoreError(os_error_text(err));
  }
  // The stamp is taken before the text is read. Should the file change in between, the copy
  // carries the older stamp, and the next call sees a mismatch and reads again.
  FileStamp stamp{st.st_dev, st.st_ino, st.st_size,
                  static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  {
    std::lock_guard g(mu_);
    auto it = copies_.find(file);
    if (it != copies_.end() && it->second->stamp == stamp) return it->second;
  }
  std::string error;
  auto text = read_file(held, &error);
  if (!text) throw StoreError(error);
  auto copy = std::make_shared<Copy>();
  try {
    copy->entries = json::read_text<std::vector<QueryHistoryEntry>>(*text);
  } catch (const json::JsonError& e) {
    // Whatever was kept for this path no longer matches the disk, so it goes before either way
    // out: the throw for the readers, or null for `add`, which moves the file aside.
    forget(file);
    if (!damaged) {
      throw StoreError(unreadable_file_text(
          file, e.message(),
          "Repair or remove it; the next query that runs keeps it aside as a .damaged copy and starts a new history."));
    }
    *damaged = e.message();
    return nullptr;
  }
  // The three lists run in parallel: index i is the same entry parsed, as file text and as answer
  // text. `add` and `for_tab_json` rely on this.
  copy->pieces.reserve(copy->entries.size());
  copy->compact.reserve(copy->entries.size());
  for (const auto& e : copy->entries) {
    copy->pieces.push_back(history_file_piece(e));
    copy->compact.push_back(json::write_compact(e));
  }
  copy->stamp = stamp;
  std::lock_guard g(mu_);
  copies_[file] = copy;
  return copy;
}

void HistoryManager::store(const FileLock& held, std::shared_ptr<Copy> copy) {
  const fs::path& file = held.path();
  // Until the write is known to have landed, no copy may stand for the file.
  forget(file);
  if (auto r = write_file_atomic(held, history_file_text(copy->pieces)); !r) throw StoreError(r.error);
  struct stat st {};
  // The write has already landed, so a failed stat is not reported. No copy is kept then, and the
  // next call reads the file again.
  if (::stat(file.c_str(), &st) != 0) return;
  copy->stamp = FileStamp{st.st_dev, st.st_ino, st.st_size,
                          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                          static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  std::lock_guard g(mu_);
  copies_[file] = std::move(copy);
}

void HistoryManager::forget(const fs::path& file) {
  std::lock_guard g(mu_);
  copies_.erase(file);
}

void HistoryManager::add(const fs::path& data_dir, QueryHistoryEntry entry, const AppSettings& settings) {
  const fs::path file = history_dir(data_dir) / kFileName;
  FileLock lock = lock_file(file);
  std::string damaged;
  // Passing `damaged` turns an unreadable list into a null answer here, while a failed read still
  // throws and leaves the file alone.
  auto current = load(lock, &damaged);
  if (!current) {
    // This happens under the same lock as the later write, so other users of the lock do not see
    // the name missing in between. If the move fails, the throw comes before anything is written.
    auto moved = move_damaged_aside(lock, damaged);
    if (auto* err = std::get_if<std::string>(&moved)) throw StoreError(*err);
    current = std::make_shared<Copy>();
  }
  // The kept copy is dropped before its lists are taken over: should the
  // write fail, the next call reads the file, which is still as it was.
  forget(lock.path());
  std::vector<QueryHistoryEntry> all = std::move(current->entries);
  std::vector<std::string> pieces = std::move(current->pieces);
  std::vector<std::string> compact = std::move(current->compact);
  current.reset();
  auto next = std::make_shared<Copy>();
  next->entries.reserve(all.size() + 1);
  next->pieces.reserve(all.size() + 1);
  next->compact.reserve(all.size() + 1);
  // Both texts must be made before `entry` is moved into `all` two lines below.
  pieces.push_back(history_file_piece(entry));
  compact.push_back(json::write_compact(entry));
  all.push_back(std::move(entry));
  // The indexes are worked out in full before the first pass of the loop, so moving elements out
  // of `all` cannot disturb the rules. They ascend without repeats, which keeps the order oldest
  // first and moves each element at most once.
  for (std::size_t i : retained_indexes(all, settings, to_instant(clock_()))) {
    next->entries.push_back(std::move(all[i]));
    next->pieces.push_back(std::move(pieces[i]));
    next->compact.push_back(std::move(compact[i]));
  }
  store(lock, std::move(next));
}

std::string HistoryManager::list_json(const fs::path& data_dir) {
  const fs::path file = history_dir(data_dir) / kFileName;
  FileLock lock = lock_file(file);
  auto copy = load(lock, nullptr);
  return joined_array(copy->compact, [](const std::string&) { return true; });
}

std::string HistoryManager::for_tab_json(const fs::path& data_dir, const std::string& tab_id) {
  const fs::path file = history_dir(data_dir) / kFileName;
  FileLock lock = lock_file(file);
  auto copy = load(lock, nullptr);
  // The filter is handed just the compact text, so this counter finds the parsed entry beside it.
  // It stays in step because `joined_array` calls the filter once per element, in order.
  std::size_t i = 0;
  return joined_array(copy->compact, [&](const std::string&) {
    const auto& e = copy->entries[i++];
    return e.scriptId && *e.scriptId == tab_id;
  });
}

void HistoryManager::clear(const fs::path& data_dir) {
  const fs::path file = history_dir(data_dir) / kFileName;
  FileLock lock = lock_file(file);
  forget(lock.path());
  // A file that is already gone counts as cleared. The copy was dropped before this, so a failed
  // delete just makes the next call read the file again.
  if (::unlink(lock.path().c_str()) != 0 && errno != ENOENT) throw StoreError(os_error_text(errno));
}

}  // namespace tw
