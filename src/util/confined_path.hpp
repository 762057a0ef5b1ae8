// Paths built from outside input that must stay inside one root folder.
//
// The snapshot and script stores build folders from connection ids, tab
// ids, database and schema names, and read files named by a path the front
// end hands back. None of these may reach outside the store's root: not by
// "..", not by a separator or NUL inside a name, not by an absolute path and
// not by a symbolic link that someone put in place of a folder. The rules:
//
// - An id (`check_plain_name`) must be one plain folder name; anything else
//   is refused.
// - An object name (`encode_folder_name`) may hold any text: "%", "/", "\"
//   and NUL are written as "%25", "%2F", "%5C" and "%00", and the names "."
//   and ".." as "%2E" and "%2E%2E", so a database named "a/b" stays one
//   folder level and `decode_folder_name` gives the name back.
// - Folders are created one level at a time below the root
//   (`make_confined_dirs`); an existing level that is a symbolic link, or
//   not a folder, is refused before anything below it is touched.
// - A path to read (`confined_existing_path`) is resolved with every link
//   followed and then compared component by component with the resolved
//   root; it must lie strictly inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

//! Nullopt when `name` is one plain folder or file name, else the refusal
//! text naming `what`: empty, ".", "..", a separator or a NUL.
std::optional<std::string> check_plain_name(std::string_view name, std::string_view what);

//! The folder name that stands for the object name `name` (see above).
//! Never fails; the empty name stays empty.
std::string encode_folder_name(std::string_view name);

//! The object name a folder name stands for (the inverse of
//! `encode_folder_name`); a "%" not followed by a known code is kept as it
//! stands.
std::string decode_folder_name(std::string_view folder);

//! Whether `inner` lies strictly inside `outer`, compared component by
//! component after lexical normalisation (no file system access).
bool lies_inside(const std::filesystem::path& outer, const std::filesystem::path& inner);

//! A path, or the error text of why it could not be given.
using PathOrError = std::variant<std::filesystem::path, std::string>;

//! Blocking. Joins `levels` (folder names already checked or encoded; empty
//! ones are skipped) below `root` and, when `create` is true, creates each
//! missing level. An existing level that is a symbolic link or not a folder
//! is refused. `root` itself is created with its parents when missing and
//! `create` is true. Answers the joined path or the error text.
PathOrError make_confined_dirs(const std::filesystem::path& root, const std::vector<std::string>& levels, bool create);

//! Blocking. The resolved form of `path` when it names an existing entry
//! whose resolved path lies strictly inside the resolved `root`; nullopt
//! with `error` set to `refusal` when it lies elsewhere, or to the OS text
//! when it cannot be resolved (`*missing` then tells whether nothing exists
//! there). A relative `path` is refused.
std::optional<std::filesystem::path> confined_existing_path(const std::filesystem::path& root,
                                                            const std::filesystem::path& path, std::string_view refusal,
                                                            std::string* error, bool* missing = nullptr);

}  // namespace tw
