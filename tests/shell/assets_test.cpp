// The embedded asset table: invariants of the generated table (whatever the
// front end's build produced) and the lookup and serving rules on a small
// hand-made table.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "shell/assets.hpp"

namespace tw::shell {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Builds the quoted source expression of a content security policy from the unpacked bytes. A
// SHA-256 digest has 32 bytes, which base64 turns into 44 characters, so the buffer of 64 also has
// room for the closing NUL that EVP_EncodeBlock writes.
std::string csp_sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::vector<unsigned char> compress(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // n goes in as the room available and comes back as the bytes written, so the buffer is cut to
  // it afterwards. Without the cut the stream would be followed by unused bytes.
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n, out.data());
  out.resize(n);
  return out;
}

TEST(EmbeddedAssets, EntryPageIsPresentUnderBothAddresses) {
  const AssetTable& t = embedded_assets();
  auto a = t.get("/index.html");
  ASSERT_TRUE(a);
  EXPECT_NE(a->find("<div id=\"app\">"), std::string::npos);
  // The address without a leading slash must give the same content as the absolute path.
  EXPECT_EQ(t.get("index.html"), a);
}

TEST(EmbeddedAssets, EveryEntryIsAbsoluteSortedAndUnpacksToItsSize) {
  const AssetTable& t = embedded_assets();
  auto entries = t.entries();
  ASSERT_EQ(entries.size(), t.size());
  ASSERT_GT(entries.size(), 1u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [path, stored] = entries[i];
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_EQ(path.find('\\'), std::string_view::npos) << path;
    // Strictly less, so this rules out duplicate paths as well as a wrong order.
    if (i) {
      EXPECT_LT(entries[i - 1].first, path);
    }
    EXPECT_FALSE(stored.empty()) << path;  // even an empty file is a brotli stream
    auto raw = t.get(path);
    ASSERT_TRUE(raw) << path;
    EXPECT_EQ(raw->size(), t.find(path)->raw_size) << path;
    // Paths are matched letter case included.
    std::string other = lower(std::string(path));
    // A path that is already lower case, or whose lower-case form is an entry of its own, proves
    // nothing about letter case and is passed over.
    if (other != path && !t.find(other)) {
      EXPECT_FALSE(t.get(other)) << other;
    }
  }
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptInCaseInsensitiveOrder) {
  const AssetTable& t = embedded_assets();
  auto hashes = t.csp_hashes("/index.html");
  std::vector<std::string> scripts;
  // A multiset, because two scripts with the same content have the same hash and both must be
  // counted.
  std::multiset<std::string> expected;
  for (const auto& [path, stored] : t.entries()) {
    std::string p(path);
    if (p.size() > 3 && p.compare(p.size() - 3, 3, ".js") == 0) {
      scripts.push_back(p);
      expected.insert(csp_sha256(*t.get(p)));
    }
  }
  ASSERT_EQ(hashes.size(), scripts.size());
  // The entries come in byte order, where "/Z.js" stands before "/a.js", while the hashes follow
  // the order that ignores case and puts it after. The scripts are sorted anew so that hash i can
  // be checked against script i.
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  std::multiset<std::string> got;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i].kind, CspHash::Kind::Script);
    // Eight characters of prefix with its opening quote, 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(hashes[i].source.size(), 53u);
    EXPECT_EQ(hashes[i].source.substr(0, 8), "'sha256-");
    EXPECT_EQ(hashes[i].source.back(), '\'');
    EXPECT_EQ(hashes[i].source, csp_sha256(*t.get(scripts[i]))) << scripts[i];
    got.insert(std::string(hashes[i].source));
  }
  EXPECT_EQ(got, expected);
}

// A table of three known files, packed when the fixture is built. The three vectors run in
// parallel, so index i means the same file in paths_, blobs_ and sizes_, and the records point
// into the first two.
class SmallTable : public ::testing::Test {
 protected:
  SmallTable() {
    // The files are added in ascending order of path, the order the generated table is also held
    // to.
    add("/app-icon.png", std::string(3000, '\x7f'));
    add("/assets/ExportView-CPpeSNID.js", "export default 1;\n");
    add("/index.html", "<!doctype html><html><head></head><body><div id=\"app\"></div></body></html>");
    // The records are made after the last add, because they hold raw pointers: a vector that grows
    // moves its strings, and a pointer taken earlier could be left dangling.
    for (std::size_t i = 0; i < blobs_.size(); ++i) {
      records_.push_back({paths_[i].c_str(), blobs_[i].data(), blobs_[i].data() + blobs_[i].size(), sizes_[i]});
    }
  }
  void add(std::string path, const std::string& raw) {
    paths_.push_back(std::move(path));
    blobs_.push_back(compress(raw));
    sizes_.push_back(raw.size());
  }
  AssetTable table() const { return AssetTable(records_, {}); }

  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> blobs_;
  std::vector<std::size_t> sizes_;
  std::vector<AssetRecord> records_;
};

TEST_F(SmallTable, LookupIsExactAndCaseSensitive) {
  AssetTable t = table();
  EXPECT_TRUE(t.find("/assets/ExportView-CPpeSNID.js"));
  EXPECT_FALSE(t.find("/assets/exportview-cppesnid.js"));
  // One character short of a real path, which catches a comparison that stops at the end of the
  // shorter string.
  EXPECT_FALSE(t.find("/assets/ExportView-CPpeSNID.j"));
  EXPECT_EQ(t.get("/app-icon.png")->size(), 3000u);
  EXPECT_FALSE(t.get("/missing.js"));
}

TEST_F(SmallTable, UnknownPathsAnswerTheEntryPage) {
  AssetTable t = table();
  struct Case {
    const char* address;
    const char* served;
    bool fallback;
  };
  // A path the table lacks gets the entry page with fallback set, even when it looks like a
  // script. "/" is no fallback, because request_path has already turned it into "/index.html", and
  // a query is cut off before the lookup.
  const Case cases[] = {
      {"/", "/index.html", false},
      {"index.html", "/index.html", false},
      {"/settings?window=true", "/index.html", true},
      {"/history-detail", "/index.html", true},
      {"/a/b/c", "/index.html", true},
      {"/assets/missing.js", "/index.html", true},
      {"/assets/ExportView-CPpeSNID.js?v=1", "/assets/ExportView-CPpeSNID.js", false},
  };
  for (const auto& c : cases) {
    ServedAsset s = resolve_asset(t, request_path(c.address));
    ASSERT_TRUE(s.record) << c.address;
    EXPECT_EQ(s.record->key(), c.served) << c.address;
    EXPECT_EQ(s.fallback, c.fallback) << c.address;
    EXPECT_EQ(s.is_page, std::string_view(c.served) == "/index.html") << c.address;
  }
}

TEST_F(SmallTable, CorruptOrMisSizedStreamsUnpackToNothing) {
  // Index 1 is the script, 18 bytes when unpacked. The stated size must be exact: 19 and 17 are
  // both refused, and so is a stream cut in half even with the right size.
  auto good = blobs_[1];
  EXPECT_TRUE(unpack_brotli(good, sizes_[1]));
  EXPECT_FALSE(unpack_brotli(good, sizes_[1] + 1));
  EXPECT_FALSE(unpack_brotli(good, sizes_[1] - 1));
  std::vector<unsigned char> bad(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  EXPECT_FALSE(unpack_brotli(bad, sizes_[1]));
}

TEST(RequestPath, NormalisesWindowAddresses) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The query and the fragment are cut off and valid escapes decoded, so "%20" becomes a space. An
  // escape with wrong digits or too few of them stays in the path as written.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/settings?window=true", "/settings"},
      {"/a#frag", "/a"},
      {"/a%20b.js", "/a b.js"},
      {"/bad%zz", "/bad%zz"},
      {"/end%2", "/end%2"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.in), c.out) << c.in;
}

TEST(ContentType, ScriptsAndWorkersAreJavaScript) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The text types here carry a charset, the images and the font do not. A name without an
  // extension gets the general binary type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1mB0LUwC.js", "text/javascript; charset=utf-8"},
      {"/assets/ts.worker-BH9nVgjN.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BWeYxFGu.css", "text/css; charset=utf-8"},
      {"/app-icon.png", "image/png"},
      {"/lumo.svg", "image/svg+xml"},
      {"/assets/codicon-ngg6Pgfi.ttf", "font/ttf"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(ContentSecurityPolicy, ForbidsInlineAndRemoteScripts) {
  std::string csp(kContentSecurityPolicy);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The semicolon is part of the search, so a further source added after 'self' in script-src
  // would fail here.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("worker-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Tied to script-src, unlike the search for unsafe-eval, which covers the whole policy;
  // 'unsafe-inline' in another directive would not fail this line.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace
}  // namespace tw::shell
