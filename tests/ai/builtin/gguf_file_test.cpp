// The GGUF reader on small hand-made files: a good one, and damaged ones that
// must each answer their error text without reading past the end.
#include "ai/builtin/gguf_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tw::builtin {
namespace {

// A little-endian GGUF builder: header, metadata, tensor infos, data.
struct Bytes {
  std::vector<uint8_t> b;
  // The caller names T because it fixes the field's width: put<uint64_t>(1) writes eight bytes
  // where a deduced int would write four. Bytes are copied in host order, which is the file's
  // order on a little-endian machine.
  template <class T>
  Bytes& put(T v) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b.insert(b.end(), raw, raw + sizeof(T));
    return *this;
  }
  Bytes& str(const std::string& s) {
    put<uint64_t>(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// The defaults make a file the reader accepts, and a test changes fields to damage one part.
// Counts, lengths and the offset are written as given, so they can contradict the bytes that
// follow.
struct Layout {
  uint32_t version = 3;
  uint64_t kv_count = 2;
  uint32_t n_dims = 2;
  uint64_t dim0 = 32, dim1 = 2;
  uint32_t type = 8;  // Q8_0: 2 rows of one block = 68 bytes
  uint64_t offset = 0;
  uint64_t string_len = 5;
  size_t data_bytes = 68;
};

std::vector<uint8_t> build(const Layout& s) {
  Bytes o;
  o.b = {'G', 'G', 'U', 'F'};
  o.put<uint32_t>(s.version).put<uint64_t>(1).put<uint64_t>(s.kv_count);
  // The value's length is written here, not through str, so that string_len can disagree with the
  // five bytes of "qwen2". Those start at byte 64: 24 for the header, 28 for the key, 4 for the
  // value type and 8 for the length.
  o.str("general.architecture").put<uint32_t>(8).put<uint64_t>(s.string_len);
  std::string v = "qwen2";
  o.b.insert(o.b.end(), v.begin(), v.end());
  o.str("general.alignment").put<uint32_t>(4).put<uint32_t>(32);
  o.str("w").put<uint32_t>(s.n_dims).put<uint64_t>(s.dim0);
  // dim1 fills the dimensions after the first: n_dims = 5 writes 32, 2, 2, 2, 2. The bound of 8
  // stops a huge n_dims from growing the file.
  for (uint32_t d = 1; d < s.n_dims && d < 8; ++d) o.put<uint64_t>(s.dim1);
  o.put<uint32_t>(s.type).put<uint64_t>(s.offset);
  while (o.b.size() % 32 != 0) o.b.push_back(0);
  // With the defaults the tensor info ends at byte 143, padding leads to 160, and 68 data bytes
  // end the file at 228. The tensor's offset counts from 160.
  o.b.resize(o.b.size() + s.data_bytes, 1);
  return o.b;
}

std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    GgufFile::from_bytes(bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(GgufFile, ReadsAGoodFile) {
  std::vector<uint8_t> bytes = build({});
  auto f = GgufFile::from_bytes(bytes.data(), bytes.size());
  EXPECT_EQ(f->version(), 3u);
  ASSERT_TRUE(f->find("general.architecture"));
  EXPECT_EQ(f->find("general.architecture")->s, "qwen2");
  EXPECT_EQ(f->find("general.alignment")->u, 32u);
  const GgufTensor* t = f->tensor("w");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->dims, (std::vector<uint64_t>{32, 2}));
  EXPECT_EQ(t->type, TensorType::Q8_0);
  EXPECT_EQ(t->n_bytes, 68u);
  // The tensor points into the caller's buffer, so bytes must outlive f. Its end is also the end
  // of the file, which is why 67 data bytes are already too few.
  EXPECT_EQ(t->data + t->n_bytes, bytes.data() + bytes.size());
}

TEST(GgufFile, RefusesDamagedFiles) {
  auto with = [](auto change) {
    Layout s;
    change(s);
    return build(s);
  };
  std::vector<uint8_t> bad_magic = build({});
  bad_magic[0] = 'X';
  std::vector<uint8_t> good = build({});
  struct Row {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;
  } rows[] = {
      {"bad magic", bad_magic, "bad magic (not a GGUF file)"},
      {"empty", {}, "bad magic (not a GGUF file)"},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 10),
       "file is truncated (tensor count at byte 8)"},
      {"version", with([](Layout& s) { s.version = 9; }), "unsupported GGUF version 9"},
      {"kv count", with([](Layout& s) { s.kv_count = 1ull << 60; }),
       "metadata count 1152921504606846976 exceeds the file size"},
      {"string past end", with([](Layout& s) { s.string_len = 1ull << 62; }),
       "file is truncated (string value at byte 64)"},
      {"unknown type", with([](Layout& s) { s.type = 99; }), "tensor 'w' has unknown or unsupported type 99"},
      {"too many dims", with([](Layout& s) { s.n_dims = 5; }), "tensor 'w' has 5 dimensions (1 to 4 allowed)"},
      {"zero dim", with([](Layout& s) { s.dim1 = 0; }), "tensor 'w' has a zero dimension"},
      {"dimension overflow", with([](Layout& s) {
         // 32 · 2^40 · 2^40 is 2^85 elements, past 64 bits. The next row gets there with two
         // dimensions: 32 · 2^60 = 2^65.
         s.n_dims = 3;
         s.dim0 = 32;
         s.dim1 = 1ull << 40;
       }),
       "tensor 'w' dimensions overflow"},
      {"byte size overflow", with([](Layout& s) { s.dim1 = (1ull << 60); }), "tensor 'w' dimensions overflow"},
      {"partial block", with([](Layout& s) { s.dim0 = 33; }),
       "tensor 'w' row of 33 is not a whole number of Q8_0 blocks"},
      {"tensor past end", with([](Layout& s) { s.data_bytes = 67; }), "tensor 'w' lies past the end of the file"},
      {"offset past end", with([](Layout& s) { s.offset = 1ull << 62; }), "tensor 'w' lies past the end of the file"},
      {"offset unaligned", with([](Layout& s) { s.offset = 4; }), "tensor 'w' offset is not aligned"},
  };
  for (const Row& r : rows) EXPECT_EQ(error_of(r.bytes), r.error) << r.name;
  // Every cut of a good file is refused, none read out of bounds.
  for (size_t n = 0; n < good.size(); ++n) {
    // The copy holds exactly n bytes, so a read past the cut leaves the allocation, where a memory
    // checker can notice it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(error_of(cut), "") << n;
  }
}

}  // namespace
}  // namespace tw::builtin
