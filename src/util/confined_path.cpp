// Confinement of outside-built paths to a root folder; see confined_path.hpp.
#include "util/confined_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "util/atomic_file.hpp"

namespace fs = std::filesystem;

namespace tw {

std::optional<std::string> check_plain_name(std::string_view name, std::string_view what) {
  const std::string w(what);
  if (name.empty()) return w + " is empty";
  if (name == "." || name == "..") return w + " may not be \".\" or \"..\"";
  for (char c : name) {
    if (c == '/' || c == '\\') return w + " may not hold a path separator";
    if (c == '\0') return w + " may not hold a NUL character";
  }
  return std::nullopt;
}

// Each escaped character becomes a three-character code, and "%" itself is escaped so that
// decoding is unambiguous: a name that literally reads "%2F" becomes "%252F". Dots are escaped
// only when they are the whole name, so "a.b" stays as it is.
std::string encode_folder_name(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '/':
        out += "%2F";
        break;
      case '\\':
        out += "%5C";
        break;
      case '\0':
        out += "%00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string decode_folder_name(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  for (std::size_t i = 0; i < folder.size(); ++i) {
    // The bound asks for two characters after the "%". Skipping them once decoded keeps a produced
    // "%" from starting another code: "%252F" gives "%2F", not "/".
    if (folder[i] == '%' && i + 2 < folder.size()) {
      const std::string_view code = folder.substr(i + 1, 2);
      char c = 0;
      bool known = true;
      if (code == "25")
        c = '%';
      else if (code == "2F")
        c = '/';
      else if (code == "5C")
        c = '\\';
      else if (code == "00")
        c = '\0';
      else if (code == "2E")
        c = '.';
      else
        known = false;
      if (known) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += folder[i];
  }
  return out;
}

bool lies_inside(const fs::path& outer, const fs::path& inner) {
  const fs::path o = outer.lexically_normal();
  const fs::path i = inner.lexically_normal();
  auto oi = o.begin();
  auto ii = i.begin();
  for (; oi != o.end(); ++oi, ++ii) {
    // A trailing separator of the root normalises to an empty last part.
    if (oi->empty() && std::next(oi) == o.end()) break;
    // Whole components are compared, so "/database" is not inside "/data", as a string prefix test
    // would have it.
    if (ii == i.end() || *oi != *ii) return false;
  }
  // Strictly inside: at least one more non-empty component.
  for (; ii != i.end(); ++ii) {
    // Normalisation leaves ".." only at the front of a relative path, so with outer ".." and inner
    // "../.." the leftover ".." climbs out.
    if (!ii->empty()) return *ii != "..";
  }
  return false;
}

PathOrError make_confined_dirs(const fs::path& root, const std::vector<std::string>& levels, bool create) {
  std::error_code ec;
  if (create && !fs::exists(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) return ec.message();
  }
  fs::path p = root;
  for (const auto& level : levels) {
    if (level.empty()) continue;
    if (auto bad = check_plain_name(level, "a folder name")) return *bad;
    p /= level;
    struct stat st {};
    // lstat does not follow a link in the last component, so a link is seen as itself rather than
    // as its target.
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return "Refused: " + p.string() + " is a symbolic link";
      if (!S_ISDIR(st.st_mode)) return "Refused: " + p.string() + " is not a folder";
      continue;
    }
    const int err = errno;
    if (err != ENOENT) return os_error_text(err);
    // Without `create` a missing level is still joined and the loop goes on, so the answer may
    // name folders that do not exist.
    if (!create) continue;
    // EEXIST is no failure, since another process may have made the same folder meanwhile; the
    // second lstat decides what is there.
    if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return os_error_text(errno);
    // Someone may have put a link there between the look and the creation.
    if (::lstat(p.c_str(), &st) != 0) return os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return "Refused: " + p.string() + " is not a folder";
  }
  return p;
}

std::optional<fs::path> confined_existing_path(const fs::path& root, const fs::path& path, std::string_view refusal,
                                               std::string* error, bool* missing) {
  auto fail = [&](std::string text, bool is_missing) -> std::optional<fs::path> {
    if (error) *error = std::move(text);
    if (missing) *missing = is_missing;
    return std::nullopt;
  };
  const std::string& text = path.native();
  // These checks come before any file system access. A NUL would cut the path short in the OS
  // calls.
  if (text.find('\0') != std::string::npos || !path.is_absolute() || !lies_inside(root, path)) {
    return fail(std::string(refusal), false);
  }
  for (const auto& part : path) {
    // Normalising turns "link/../x" into "x", while the OS follows the link first, so ".." is
    // refused even where the normalised path stays inside.
    if (part == "..") return fail(std::string(refusal), false);
  }
  std::error_code ec;
  // The root is resolved too, or a root reached through a link would never match its resolved
  // entries.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(ec.message(), ec == std::errc::no_such_file_or_directory);
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message(), ec == std::errc::no_such_file_or_directory);
  // The first comparison saw only the text; this one catches a link below the root that leads
  // outside it.
  if (!lies_inside(real_root, real)) return fail(std::string(refusal), false);
  return real;
}

}  // namespace tw
