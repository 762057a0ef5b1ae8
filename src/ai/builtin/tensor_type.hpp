// TensorType: the ggml storage types the built-in model reads, with the size
// of one block and the number of weights it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tw::builtin {

//! Storage type ids as GGUF writes them.
enum class TensorType : uint32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8,
  Q4_K = 12,
  Q5_K = 13,
  Q6_K = 14,
  BF16 = 30,
};

//! Block geometry of a type: `weights` values stored in `bytes` bytes.
struct BlockLayout {
  uint32_t weights;  //!< Values per block.
  uint32_t bytes;    //!< Bytes per block.
};

//! The type of a raw id, or nothing for a type this reader does not support.
std::optional<TensorType> tensor_type_from_id(uint32_t id);
//! Block layout of a supported type.
BlockLayout block_layout(TensorType type);
//! Display name of a type ("Q4_K").
const char* tensor_type_name(TensorType type);

}  // namespace tw::builtin
