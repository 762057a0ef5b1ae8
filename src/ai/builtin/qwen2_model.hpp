// Qwen2Model: the quantized Qwen2 decoder built on the tensors of a GgufFile,
// with its cache of earlier keys and values. The weights stay in the file's
// mapping (no copy); the dot products run on the stored blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ai/builtin/attention.hpp"
#include "ai/builtin/gguf_file.hpp"
#include "ai/builtin/quant_dot.hpp"
#include "ai/builtin/quant_kernels.hpp"
#include "ai/builtin/rows_dot.hpp"
#include "ai/builtin/weight_panel.hpp"
#include "ai/builtin/worker_pool.hpp"

namespace tw::builtin {

//! Hyper-parameters read from the `qwen2.` metadata keys.
struct Qwen2Config {
  size_t n_vocab = 0;      //!< Rows of the embedding.
  size_t n_embd = 0;       //!< Hidden size.
  size_t n_layer = 0;      //!< Decoder blocks.
  size_t n_ff = 0;         //!< Feed-forward size.
  size_t n_head = 0;       //!< Query heads.
  size_t n_head_kv = 0;    //!< Key/value heads (grouped-query attention).
  size_t n_ctx = 0;        //!< Positions the model accepts.
  float rope_base = 1e6f;  //!< RoPE frequency base.
  float eps = 1e-6f;       //!< RMSNorm epsilon.
};

//! An allocator whose `resize` leaves new elements uninitialised: the forward
//! pass writes every value of its scratch before reading it, and zeroing the
//! grown part first cost a pass over memory the prompt had not touched yet.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

//! Scratch of the forward pass (see UninitializedAllocator).
template <class T>
using Scratch = std::vector<T, UninitializedAllocator<T>>;

//! One weight matrix: n_out rows of n_in stored values.
struct WeightMatrix {
  const uint8_t* data = nullptr;  //!< Row 0 (inside the GgufFile mapping).
  TensorType type = TensorType::F32;
  size_t n_in = 0;       //!< Values per row.
  size_t n_out = 0;      //!< Rows.
  size_t row_bytes = 0;  //!< Stored bytes per row.
};

class Qwen2Model {
 public:
  //! Blocking. Checks the architecture, the hyper-parameters and every tensor
  //! shape; throws std::runtime_error with the reason. Shares `file`.
  //! `threads` 0 uses every core.
  static std::unique_ptr<Qwen2Model> build(std::shared_ptr<const GgufFile> file, unsigned threads = 0);

  //! The hyper-parameters.
  const Qwen2Config& config() const { return cfg_; }

  //! Blocking. Runs `ids` at positions pos … pos+n−1 in one batch and answers
  //! the logits of the last one (n_vocab floats), held by the model until the
  //! next call (a decode step allocates nothing). Position 0 starts from an
  //! empty cache; any other position must equal the number of cached ones.
  //! Throws std::runtime_error on an id outside the vocabulary, an empty input
  //! or a position past the context length. Not safe for concurrent calls.
  const std::vector<float>& forward(const std::vector<uint32_t>& ids, size_t pos);

  //! Replaces the dot-product kernel of the float types (tests compare the
  //! scalar and AVX2 paths).
  void set_dot(DotFn dot) { dot_ = dot; }
  //! Replaces the dot-product kernel of the block-quantized types.
  void set_act_dot(ActDotFn dot) { act_dot_ = dot; }
  //! Replaces the decode kernel of the block-quantized types.
  void set_rows_dot(RowsDotFn dot) { rows_dot_ = dot; }
  //! Replaces the batch kernel of the block-quantized types.
  void set_panel_product(PanelProductFn product) { panel_product_ = product; }
  //! Replaces the attention kernel (nullptr: the fastest for the head size).
  void set_attend(AttendFn attend) { attend_ = attend; }

 private:
  struct Layer {
    std::vector<float> attn_norm, ffn_norm, bq, bk, bv;
    WeightMatrix wq, wk, wv, wo, gate, up, down;
    Scratch<float> k_cache, v_cache;  // cached positions × kv width
  };

  // One matrix of a product: out[t · n_out + r] = row r · x_t (+ bias[r]).
  struct Product {
    const WeightMatrix* w;
    float* out;
    const std::vector<float>* bias;
  };

  Qwen2Model() = default;
  // The matrices a decode step's next product reads (at most
  // WorkerPool::kAheadRanges of them).
  struct Next {
    const WeightMatrix* w[WorkerPool::kAheadRanges];  // nullptr past the last
  };

  // The products of `count` matrices with one input of `batch` rows of
  // n_in values (the same n_in for all), as one job over all their rows:
  // the input is quantized once and the workers meet once. In a decode
  // step the helpers then read their part of `next` while the calling
  // thread works alone.
  void matmul(const Product* products, size_t count, const float* x, size_t batch, const Next& next = {});
  void matmul(const WeightMatrix& w, const float* x, size_t batch, float* out, const std::vector<float>* bias,
              const Next& next = {}) {
    Product p{&w, out, bias};
    matmul(&p, 1, x, batch, next);
  }

  std::shared_ptr<const GgufFile> file_;
  Qwen2Config cfg_;
  WeightMatrix embd_, output_;
  std::vector<float> output_norm_;
  std::vector<Layer> layers_;
  std::vector<double> inv_freq_;
  size_t cached_ = 0;
  DotFn dot_ = best_dot();
  ActDotFn act_dot_ = best_act_dot();
  RowsDotFn rows_dot_ = best_rows_dot();
  PanelProductFn panel_product_ = best_panel_product();
  AttendFn attend_ = nullptr;
  // Scratch of the forward pass, grown as needed and kept: a decode step
  // allocates nothing.
  Scratch<ActBlock> act_;
  Scratch<ActQuad> quads_;  // act_ split into bytes for a decode step
  Scratch<float> x_, h_, q_, k_, v_, att_, tmp_, g_, u_, cos_, sin_;
  std::vector<float> last_, logits_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace tw::builtin
