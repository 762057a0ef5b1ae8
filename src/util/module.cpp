// See module.hpp.
#include "util/module.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "util/executable_path.hpp"

namespace tw {

namespace {

// dlopen maps a module's loadable segments as they are declared, and a file
// cut short inside one is mapped past its end: the first touch of a page there
// is a SIGBUS that ends the whole process, before any error can be answered.
// The segments are checked against the file's size first. A file that is no
// ELF object at all is left to dlopen, whose own text says so.
std::optional<std::string> cut_short(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;  // dlopen says why it cannot be opened
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  const std::string damaged = path.string() + ": the file is damaged (" + std::to_string(size) + " bytes, ";
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
  const std::uintmax_t table_end = header.e_phoff + std::uintmax_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || table_end > size)
    return damaged + "its segment table ends at byte " + std::to_string(table_end) + ")";
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
    if (segment.p_type != PT_LOAD) continue;
    const std::uintmax_t end = std::uintmax_t{segment.p_offset} + segment.p_filesz;
    if (segment.p_offset > size || end > size)
      return damaged + "a loadable segment ends at byte " + std::to_string(end) + ")";
  }
  return std::nullopt;
}

}  // namespace

void* module_symbol(const std::string& file, const std::string& entry) {
  // dlerror's text is per thread, but dlopen of a module whose constructors
  // load more libraries is better not raced with itself.
  static std::mutex mu;
  std::lock_guard lock(mu);
  // The modules are built and installed beside the programs.
  const auto exe = current_executable_path();
  const std::filesystem::path path = (exe ? exe->parent_path() : std::filesystem::path()) / file;
  if (auto damage = cut_short(path)) throw ModuleError(*damage);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw ModuleError(why ? std::string(why) : path.string() + ": cannot be opened");
  }
  void* symbol = dlsym(handle, entry.c_str());
  if (!symbol) throw ModuleError(path.string() + " has no " + entry);
  return symbol;
}

}  // namespace tw
