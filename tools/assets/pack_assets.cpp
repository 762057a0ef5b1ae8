// tarnwick-pack-assets: turns the built front end into the embedded asset table.
//
// Run at build time as `tarnwick-pack-assets INPUT_DIR OUTPUT_DIR`. Every file
// below INPUT_DIR becomes one entry keyed "/" + its relative path; its bytes are
// compressed whole into one brotli stream (quality 11) and stored under
// OUTPUT_DIR/blobs/<sha256 of the raw bytes>.br, so an unchanged file is never
// compressed twice (quality 11 costs about two seconds per megabyte). Two
// sources are written next to them:
//   assets_blob.S    pulls every blob into .rodata with .incbin, so the bytes
//                    are read-only data of the executable without a giant
//                    generated C++ array;
//   assets_table.cpp the sorted table {path, begin, end, raw size} and the
//                    content-security-policy hashes of every ".js" file,
//                    ordered by path without regard to letter case.
// Outputs are rewritten only when their text changes, so a rebuild of the
// front end with identical files recompiles nothing.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;  // "/assets/index-abc.js"
  fs::path source;
  std::size_t raw_size = 0;
  std::string sha_hex;
  std::string sha_b64;
  fs::path blob;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_file(p) == text) return;
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

void sha256(const std::string& data, std::string& hex, std::string& b64) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr)) {
    throw std::runtime_error("sha256 failed");
  }
  static const char* digits = "0123456789abcdef";
  hex.clear();
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, md, static_cast<int>(len));
  b64.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal holding exactly the bytes of `s`.
std::string cxx_literal(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' avoids trigraphs
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    }
  }
  return r + "\"";
}

std::string asm_string(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tarnwick-pack-assets INPUT_DIR OUTPUT_DIR\n";
    return 2;
  }
  try {
    const fs::path input = fs::absolute(argv[1]);
    const fs::path output = fs::absolute(argv[2]);
    if (!fs::is_directory(input)) throw std::runtime_error("no such folder: " + input.string());
    if (!fs::is_regular_file(input / "index.html")) {
      throw std::runtime_error(input.string() + " has no index.html: the front end is not built");
    }
    fs::create_directories(output / "blobs");

    std::vector<Entry> entries;
    for (const auto& de : fs::recursive_directory_iterator(input)) {
      if (!de.is_regular_file()) continue;
      Entry e;
      e.source = de.path();
      e.key = "/" + fs::relative(de.path(), input).generic_string();
      entries.push_back(std::move(e));
    }
    // Byte order: the run-time lookup is a binary search with byte comparison.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::string first_error;
    std::mutex err_mu;
    auto work = [&] {
      for (std::size_t i = next++; i < entries.size(); i = next++) {
        try {
          Entry& e = entries[i];
          std::string raw = read_file(e.source);
          e.raw_size = raw.size();
          sha256(raw, e.sha_hex, e.sha_b64);
          e.blob = output / "blobs" / (e.sha_hex + ".br");
          if (!fs::exists(e.blob)) {
            fs::path tmp = e.blob;
            tmp += ".tmp" + std::to_string(i);
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            std::string packed = brotli(raw);
            out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
            out.close();
            if (!out) throw std::runtime_error("cannot write " + tmp.string());
            fs::rename(tmp, e.blob);
          }
        } catch (const std::exception& ex) {
          std::lock_guard lock(err_mu);
          if (!failed.exchange(true)) first_error = ex.what();
        }
      }
    };
    unsigned n = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    if (failed) throw std::runtime_error(first_error);

    std::ostringstream s;
    s << "// Generated by tarnwick-pack-assets from " << input.generic_string() << "; do not edit.\n"
      << "\t.section .rodata.tarnwick_assets,\"a\",@progbits\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      s << "\t.balign 16\n\t.globl tw_asset_" << i << "\n\t.type tw_asset_" << i << ", @object\ntw_asset_" << i
        << ":\n\t.incbin " << asm_string(entries[i].blob.string()) << "\n\t.globl tw_asset_" << i << "_end\ntw_asset_"
        << i << "_end:\n";
    }
    s << "\t.section .note.GNU-stack,\"\",@progbits\n";
    write_if_changed(output / "assets_blob.S", s.str());

    std::vector<const Entry*> scripts;
    for (const auto& e : entries) {
      if (ends_with(e.key, ".js")) scripts.push_back(&e);
    }
    std::stable_sort(scripts.begin(), scripts.end(),
                     [](const Entry* a, const Entry* b) { return lower(a->key) < lower(b->key); });

    std::ostringstream t;
    t << "// Generated by tarnwick-pack-assets from " << input.generic_string() << "; do not edit.\n"
      << "#include \"shell/assets.hpp\"\n\n"
      << "extern \"C\" {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      t << "extern const unsigned char tw_asset_" << i << "[], tw_asset_" << i << "_end[];\n";
    }
    t << "}\n\nnamespace tw::shell {\nnamespace {\n\n"
      << "const AssetRecord kRecords[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      t << "    {" << cxx_literal(entries[i].key) << ", tw_asset_" << i << ", tw_asset_" << i << "_end, "
        << entries[i].raw_size << "u},\n";
    }
    if (entries.empty()) t << "    {\"\", nullptr, nullptr, 0u},\n";
    t << "};\n\nconst std::string_view kScriptHashes[] = {\n";
    for (const Entry* e : scripts) t << "    \"'sha256-" << e->sha_b64 << "'\",\n";
    if (scripts.empty()) t << "    \"\",\n";
    t << "};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(std::span<const AssetRecord>(kRecords, " << entries.size() << "),\n"
      << "                                std::span<const std::string_view>(kScriptHashes, " << scripts.size()
      << "));\n"
      << "  return table;\n}\n\n}  // namespace tw::shell\n";
    write_if_changed(output / "assets_table.cpp", t.str());

    // Blobs of files that left the front end would only grow the cache.
    for (const auto& de : fs::directory_iterator(output / "blobs")) {
      bool used = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.blob == de.path(); });
      if (!used) fs::remove(de.path());
    }
    std::cout << "tarnwick-pack-assets: " << entries.size() << " files, " << scripts.size() << " script hashes from "
              << input.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarnwick-pack-assets: " << e.what() << "\n";
    return 1;
  }
}
