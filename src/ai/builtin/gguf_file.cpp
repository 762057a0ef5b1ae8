// GGUF parsing with bounds checks on every field (see gguf_file.hpp).
#include "ai/builtin/gguf_file.hpp"

#include "ai/builtin/builtin_error.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tw::builtin {

// Maps the type number stored in the file. A number without a case gives nothing, and parse then
// refuses the whole file. A type added here also needs a case in block_layout, or its tensors
// would be sized as plain four-byte floats.
std::optional<TensorType> tensor_type_from_id(uint32_t id) {
  switch (id) {
    case 0:
      return TensorType::F32;
    case 1:
      return TensorType::F16;
    case 2:
      return TensorType::Q4_0;
    case 3:
      return TensorType::Q4_1;
    case 6:
      return TensorType::Q5_0;
    case 7:
      return TensorType::Q5_1;
    case 8:
      return TensorType::Q8_0;
    case 12:
      return TensorType::Q4_K;
    case 13:
      return TensorType::Q5_K;
    case 14:
      return TensorType::Q6_K;
    case 30:
      return TensorType::BF16;
    default:
      return std::nullopt;
  }
}

// Gives how many weights share one block and how many bytes that block takes; parse derives tensor
// sizes from it. A Q4_0 tensor of 64 by 2 has 128 weights, so 4 blocks of 18 bytes, 72 bytes in
// all.
BlockLayout block_layout(TensorType type) {
  switch (type) {
    case TensorType::F32:
      return {1, 4};
    case TensorType::F16:
    case TensorType::BF16:
      return {1, 2};
    case TensorType::Q4_0:
      return {32, 18};
    case TensorType::Q4_1:
      return {32, 20};
    case TensorType::Q5_0:
      return {32, 22};
    case TensorType::Q5_1:
      return {32, 24};
    case TensorType::Q8_0:
      return {32, 34};
    case TensorType::Q4_K:
      return {256, 144};
    case TensorType::Q5_K:
      return {256, 176};
    case TensorType::Q6_K:
      return {256, 210};
  }
  return {1, 4};
}

const char* tensor_type_name(TensorType type) {
  switch (type) {
    case TensorType::F32:
      return "F32";
    case TensorType::F16:
      return "F16";
    case TensorType::BF16:
      return "BF16";
    case TensorType::Q4_0:
      return "Q4_0";
    case TensorType::Q4_1:
      return "Q4_1";
    case TensorType::Q5_0:
      return "Q5_0";
    case TensorType::Q5_1:
      return "Q5_1";
    case TensorType::Q8_0:
      return "Q8_0";
    case TensorType::Q4_K:
      return "Q4_K";
    case TensorType::Q5_K:
      return "Q5_K";
    case TensorType::Q6_K:
      return "Q6_K";
  }
  return "?";
}

namespace {

// A cursor over the mapped bytes; every read checks the remaining length first.
class Cursor {
 public:
  Cursor(const uint8_t* base, size_t size) : base_(base), size_(size) {}

  size_t pos() const { return pos_; }
  // pos_ never passes size_, because every advance follows a successful need(); that keeps this
  // subtraction from wrapping.
  size_t remaining() const { return size_ - pos_; }

  // Compares the length with what is left instead of adding it to pos_, so a huge length from the
  // file cannot overflow the check.
  void need(uint64_t n, const char* what) {
    if (n > remaining()) fail(std::string("file is truncated (") + what + " at byte " + std::to_string(pos_) + ")");
  }
  template <class T>
  T read(const char* what) {
    need(sizeof(T), what);
    T v;
    // Copied rather than read through a cast pointer, since fields follow strings of arbitrary
    // length and may sit at unaligned addresses.
    std::memcpy(&v, base_ + pos_, sizeof(T));  // little-endian host assumed (x86-64, aarch64)
    pos_ += sizeof(T);
    return v;
  }
  // Version 1 files store lengths and counts in 32 bits, later ones in 64; wide picks between
  // them.
  uint64_t read_len(bool wide, const char* what) { return wide ? read<uint64_t>(what) : read<uint32_t>(what); }
  std::string read_string(bool wide, const char* what) {
    uint64_t n = read_len(wide, what);
    // The length is checked before the string is built, so a damaged length fails here instead of
    // asking for a huge allocation.
    need(n, what);
    std::string s(reinterpret_cast<const char*>(base_ + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
  }
  void skip(uint64_t n, const char* what) {
    need(n, what);
    pos_ += static_cast<size_t>(n);
  }

 private:
  const uint8_t* base_;
  size_t size_;
  size_t pos_ = 0;
};

// Answers 0 for whatever is not a fixed-size scalar, including strings (8) and arrays (9).
// read_value relies on that to refuse nested arrays.
size_t scalar_size(uint32_t type) {
  switch (type) {
    case 0:
    case 1:
    case 7:
      return 1;
    case 2:
    case 3:
      return 2;
    case 4:
    case 5:
    case 6:
      return 4;
    case 10:
    case 11:
    case 12:
      return 8;
    default:
      return 0;
  }
}

void read_scalar(Cursor& c, uint32_t type, GgufValue& v) {
  switch (type) {
    case 0:
      v.u = c.read<uint8_t>("value");
      break;
    case 1:
      v.i = c.read<int8_t>("value");  // NOLINT(bugprone-signed-char-misuse): a GGUF int8 is signed
      break;
    case 2:
      v.u = c.read<uint16_t>("value");
      break;
    case 3:
      v.i = c.read<int16_t>("value");
      break;
    case 4:
      v.u = c.read<uint32_t>("value");
      break;
    case 5:
      v.i = c.read<int32_t>("value");
      break;
    case 6:
      v.f = c.read<float>("value");
      break;
    case 7:
      v.u = c.read<uint8_t>("value");
      break;
    case 10:
      v.u = c.read<uint64_t>("value");
      break;
    case 11:
      v.i = c.read<int64_t>("value");
      break;
    case 12:
      v.f = c.read<double>("value");
      break;
    default:
      fail("unknown metadata value type " + std::to_string(type));
  }
  // Signed and float values are mirrored into the other fields so callers
  // can read a hyper-parameter whatever integer type the writer chose.
  if (type == 1 || type == 3 || type == 5 || type == 11) {
    // A negative number has no unsigned form and reads as 0 there: -1 gives u = 0 and f = -1.0.
    v.u = v.i < 0 ? 0 : static_cast<uint64_t>(v.i);
    v.f = static_cast<double>(v.i);
  } else if (type == 6 || type == 12) {
    // The upper bound lies just below 2^64, which keeps the cast defined, and NaN fails both
    // comparisons and gives 0. So 3.7 becomes 3, while -2.5 becomes 0 in the integer fields and
    // stays -2.5 in f.
    v.u = v.f > 0 && v.f < 1.8e19 ? static_cast<uint64_t>(v.f) : 0;
    v.i = static_cast<int64_t>(v.u);
  } else {
    // Unsigned values too large for int64_t read as 0 in i instead of turning negative; u keeps
    // the exact value.
    v.i = v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v.u);
    v.f = static_cast<double>(v.u);
  }
}

// Leaves the cursor just behind the value, which the next metadata key depends on. For arrays only
// the element type and count are kept; the elements are stepped over.
void read_value(Cursor& c, uint32_t type, bool wide, GgufValue& v) {
  v.type = type;
  if (type == 8) {
    v.s = c.read_string(wide, "string value");
    return;
  }
  if (type != 9) {
    read_scalar(c, type, v);
    return;
  }
  v.array_type = c.read<uint32_t>("array type");
  v.array_count = c.read_len(wide, "array count");
  if (v.array_type == 8) {
    // Strings vary in length, so they must be walked one by one. Each consumes at least its length
    // field, so an absurd count soon runs into the end of the file and fails.
    for (uint64_t k = 0; k < v.array_count; ++k) {
      uint64_t n = c.read_len(wide, "array string");
      c.skip(n, "array string");
    }
    return;
  }
  size_t each = scalar_size(v.array_type);
  if (each == 0) fail("unsupported metadata array element type " + std::to_string(v.array_type));
  // Dividing the remaining bytes avoids multiplying an unchecked count, and makes the product in
  // the skip below certain not to overflow.
  if (v.array_count > c.remaining() / each) fail("file is truncated (array elements)");
  c.skip(v.array_count * each, "array elements");
}

}  // namespace

std::shared_ptr<const GgufFile> GgufFile::from_descriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(std::string("cannot read file size: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  // 24 bytes is the header with 64-bit counts: 4 for the magic, 4 for the version and 8 for each
  // of the two counts.
  if (st.st_size < 24) fail("file is too small to be GGUF (" + std::to_string(st.st_size) + " bytes)");
  auto size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) fail(std::string("cannot map file: ") + std::strerror(errno));
  std::shared_ptr<GgufFile> file(new GgufFile());
  // The mapping is handed to the object before parse runs, so a parse failure unmaps it through
  // the destructor.
  file->mapping_ = map;
  file->base_ = static_cast<const uint8_t*>(map);
  file->size_ = size;
  file->parse();
  return file;
}

// The bytes are neither copied nor owned: tensor data points straight into them, so the caller
// must keep them alive as long as the file object.
std::shared_ptr<const GgufFile> GgufFile::from_bytes(const uint8_t* bytes, size_t size) {
  std::shared_ptr<GgufFile> file(new GgufFile());
  file->base_ = bytes;
  file->size_ = size;
  file->parse();
  return file;
}

GgufFile::~GgufFile() {
  // Only from_descriptor sets a mapping; bytes given by a caller are left alone.
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

const GgufValue* GgufFile::find(const std::string& key) const {
  auto it = meta_.find(key);
  return it == meta_.end() ? nullptr : &it->second;
}

// The pointer leads into this object's own table, so it is good only while the GgufFile lives.
const GgufTensor* GgufFile::tensor(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &tensors_[it->second];
}

// Reads in file order: header, metadata, tensor descriptions, then the start of the data. Tensor
// addresses can be set only at the end, because the data begins after the last description, whose
// position is unknown until all have been read.
void GgufFile::parse() {
  Cursor c(base_, size_);
  if (c.remaining() < 4 || std::memcmp(base_, "GGUF", 4) != 0) fail("bad magic (not a GGUF file)");
  c.skip(4, "magic");
  version_ = c.read<uint32_t>("version");
  if (version_ < 1 || version_ > 3) fail("unsupported GGUF version " + std::to_string(version_));
  bool wide = version_ >= 2;
  uint64_t n_tensors = c.read_len(wide, "tensor count");
  uint64_t n_kv = c.read_len(wide, "metadata count");
  // Each entry takes at least a few bytes, so counts beyond the file size are
  // damage; refusing them early keeps a huge count from looping for long.
  if (n_kv > c.remaining() / 12) fail("metadata count " + std::to_string(n_kv) + " exceeds the file size");
  for (uint64_t k = 0; k < n_kv; ++k) {
    std::string key = c.read_string(wide, "metadata key");
    uint32_t type = c.read<uint32_t>("metadata type");
    GgufValue v;
    read_value(c, type, wide, v);
    // A repeated key replaces the earlier value, whereas a repeated tensor name is an error.
    meta_[key] = std::move(v);
  }
  // The smallest description, in a version 1 file, takes 24 bytes even with an empty name: 4 for
  // the name length, 4 for the dimension count, 4 for one dimension, 4 for the type and 8 for the
  // offset. The check also bounds the reserve below.
  if (n_tensors > c.remaining() / 24) fail("tensor count " + std::to_string(n_tensors) + " exceeds the file size");
  uint64_t alignment = 32;
  // Looked up only after all metadata is read, since the key may stand anywhere in it; 32 applies
  // when it is absent.
  if (const GgufValue* a = find("general.alignment")) {
    alignment = a->u;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > (1u << 20))
      fail("invalid general.alignment " + std::to_string(alignment));
  }
  struct Raw {
    uint64_t offset;
  };
  std::vector<Raw> raw;
  tensors_.reserve(static_cast<size_t>(n_tensors));
  for (uint64_t k = 0; k < n_tensors; ++k) {
    GgufTensor t;
    t.name = c.read_string(wide, "tensor name");
    uint32_t n_dims = c.read<uint32_t>("tensor dimension count");
    if (n_dims == 0 || n_dims > 4)
      fail("tensor '" + t.name + "' has " + std::to_string(n_dims) + " dimensions (1 to 4 allowed)");
    uint64_t n = 1;
    for (uint32_t d = 0; d < n_dims; ++d) {
      uint64_t dim = c.read_len(wide, "tensor dimension");
      if (dim == 0) fail("tensor '" + t.name + "' has a zero dimension");
      // Tested before multiplying, because a wrapped product could make an enormous tensor look
      // small enough to fit the file.
      if (n > std::numeric_limits<uint64_t>::max() / dim) fail("tensor '" + t.name + "' dimensions overflow");
      n *= dim;
      t.dims.push_back(dim);
    }
    uint32_t type_id = c.read<uint32_t>("tensor type");
    auto type = tensor_type_from_id(type_id);
    if (!type) fail("tensor '" + t.name + "' has unknown or unsupported type " + std::to_string(type_id));
    t.type = *type;
    t.n_elements = n;
    BlockLayout bl = block_layout(t.type);
    // Blocks do not span rows, so the first dimension must divide evenly. That also makes the
    // division of n below exact.
    if (t.dims[0] % bl.weights != 0)
      fail("tensor '" + t.name + "' row of " + std::to_string(t.dims[0]) + " is not a whole number of " +
           tensor_type_name(t.type) + " blocks");
    uint64_t blocks = n / bl.weights;
    if (blocks > std::numeric_limits<uint64_t>::max() / bl.bytes) fail("tensor '" + t.name + "' dimensions overflow");
    t.n_bytes = blocks * bl.bytes;
    // Offsets are 64-bit in every version, unlike the lengths, and count from the start of the
    // data section.
    uint64_t offset = c.read<uint64_t>("tensor offset");
    if (offset % alignment != 0) fail("tensor '" + t.name + "' offset is not aligned");
    if (by_name_.count(t.name) != 0) fail("duplicate tensor '" + t.name + "'");
    by_name_[t.name] = tensors_.size();
    tensors_.push_back(std::move(t));
    raw.push_back({offset});
  }
  // Rounds up to the next multiple of the alignment: at position 1000 with alignment 32, 1031 / 32
  // is 32, giving 1024.
  uint64_t data_start = (c.pos() + alignment - 1) / alignment * alignment;
  if (data_start > size_) fail("file is truncated (tensor data missing)");
  uint64_t data_size = size_ - data_start;
  for (size_t k = 0; k < tensors_.size(); ++k) {
    GgufTensor& t = tensors_[k];
    // The offset is checked first so that the subtraction cannot wrap; together the two tests keep
    // the tensor's last byte inside the file.
    if (raw[k].offset > data_size || t.n_bytes > data_size - raw[k].offset)
      fail("tensor '" + t.name + "' lies past the end of the file");
    t.data = base_ + data_start + raw[k].offset;
  }
}

}  // namespace tw::builtin
