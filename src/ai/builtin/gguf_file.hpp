// GgufFile: a read-only view of one GGUF file (header, metadata, tensor
// descriptions and tensor data) over a private memory mapping. Every length,
// count, offset and dimension is checked against the mapped size before it is
// used, so a damaged or truncated file gives an error text and never a read
// past the end of the mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! One metadata value. Scalars keep their number, strings their bytes; arrays
//! keep only their element type and count (the model needs none of their
//! elements, and a vocabulary array may be large).
struct GgufValue {
  uint32_t type = 0;         //!< GGUF value type id (0 u8 … 12 f64).
  uint64_t u = 0;            //!< Unsigned integers and bools.
  int64_t i = 0;             //!< Signed integers.
  double f = 0;              //!< Floats.
  std::string s;             //!< Strings.
  uint32_t array_type = 0;   //!< Element type of an array.
  uint64_t array_count = 0;  //!< Element count of an array.
};

//! One tensor as described in the file; `data` points into the mapping.
struct GgufTensor {
  std::string name;                   //!< Tensor name, e.g. "blk.0.attn_q.weight".
  std::vector<uint64_t> dims;         //!< Dimensions, innermost first (1 to 4 of them).
  TensorType type = TensorType::F32;  //!< Storage type.
  uint64_t n_elements = 0;            //!< Product of the dimensions.
  uint64_t n_bytes = 0;               //!< Bytes of data, checked to lie inside the file.
  const uint8_t* data = nullptr;      //!< First byte of the data (owned by the GgufFile).
};

class GgufFile {
 public:
  //! Blocking. Maps the open descriptor `fd` (which the caller keeps owning and
  //! may close afterwards) and parses it. Throws std::runtime_error with the
  //! reason when the content is not a GGUF file this reader accepts.
  static std::shared_ptr<const GgufFile> from_descriptor(int fd);
  //! Blocking. Parses `size` bytes at `bytes` without copying; the caller
  //! keeps the bytes alive for the life of the result. Throws like above.
  static std::shared_ptr<const GgufFile> from_bytes(const uint8_t* bytes, size_t size);

  ~GgufFile();
  GgufFile(const GgufFile&) = delete;
  GgufFile& operator=(const GgufFile&) = delete;

  //! GGUF version of the file (1, 2 or 3).
  uint32_t version() const { return version_; }
  //! Metadata value by key, or nullptr.
  const GgufValue* find(const std::string& key) const;
  //! Tensor by name, or nullptr.
  const GgufTensor* tensor(const std::string& name) const;
  //! All tensors in file order.
  const std::vector<GgufTensor>& tensors() const { return tensors_; }

 private:
  GgufFile() = default;
  void parse();

  const uint8_t* base_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // owned mapping (munmap'ed by the destructor), or null
  uint32_t version_ = 0;
  std::map<std::string, GgufValue> meta_;
  std::vector<GgufTensor> tensors_;
  std::map<std::string, size_t> by_name_;
};

}  // namespace tw::builtin
