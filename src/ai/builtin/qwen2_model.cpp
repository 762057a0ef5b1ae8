// The Qwen2 block: x += Wo·attention(RoPE(Wq·n(x)+bq), RoPE(Wk·n(x)+bk), Wv·n(x)+bv);
// x += Wdown·(SiLU(Wgate·h) ⊙ Wup·h), h = n(x), n = RMSNorm. RoPE rotates the two
// halves of each head (dimension i with i + head_dim/2).
#include "ai/builtin/qwen2_model.hpp"

#include "ai/builtin/attention.hpp"
#include "ai/builtin/builtin_error.hpp"
#include "ai/builtin/vector_exp.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tw::builtin {

namespace {

// Returns an integer hyper-parameter in the range 1 to 2^32. GGUF value types 8 and 9 are strings
// and arrays, which carry no count. Zero is refused because the results are used as divisors and
// dimensions, and the upper bound keeps later products of two or three counts from starting out
// absurdly large.
size_t required_count(const GgufFile& f, const std::string& key) {
  const GgufValue* v = f.find(key);
  if (v == nullptr) fail("missing hyper-parameter " + key);
  if (v->type == 8 || v->type == 9 || v->u == 0 || v->u > (1ull << 32))
    fail("hyper-parameter " + key + " is not a positive count");
  return static_cast<size_t>(v->u);
}

// An absent key yields the fallback, but a key that is present with a bad value is an error.
// Writing the test as !(f > 0) also catches NaN, for which f <= 0 would be false.
float optional_float(const GgufFile& f, const std::string& key, float fallback) {
  const GgufValue* v = f.find(key);
  if (v == nullptr) return fallback;
  if (v->type == 8 || v->type == 9 || !(v->f > 0) || !std::isfinite(v->f))
    fail("hyper-parameter " + key + " is invalid");
  return static_cast<float>(v->f);
}

// The reference points into `f`, so it is good for as long as the file object lives.
const GgufTensor& need_tensor(const GgufFile& f, const std::string& name) {
  const GgufTensor* t = f.tensor(name);
  if (t == nullptr) fail("missing tensor " + name);
  return *t;
}

std::string shape_text(const GgufTensor& t) {
  std::string s = "[";
  for (size_t i = 0; i < t.dims.size(); ++i) s += (i ? ", " : "") + std::to_string(t.dims[i]);
  return s + "]";
}

// Checks the shape and describes the tensor without copying it: `data` still points at the file's
// bytes, so the file must outlive the result. dims[0] is the length of a row and dims[1] the
// number of rows. A row takes whole blocks: with a layout of 32 weights in 34 bytes, n_in = 896
// gives 28 blocks and row_bytes = 952.
WeightMatrix matrix(const GgufTensor& t, size_t n_in, size_t n_out) {
  if (t.dims.size() != 2 || t.dims[0] != n_in || t.dims[1] != n_out)
    fail("tensor " + t.name + " has shape " + shape_text(t) + ", expected [" + std::to_string(n_in) + ", " +
         std::to_string(n_out) + "]");
  WeightMatrix w;
  w.data = t.data;
  w.type = t.type;
  w.n_in = n_in;
  w.n_out = n_out;
  BlockLayout bl = block_layout(t.type);
  w.row_bytes = n_in / bl.weights * bl.bytes;
  return w;
}

// Unlike matrix(), this expands the values into floats of its own, so norms and biases are ready
// for plain arithmetic and do not depend on the stored type.
std::vector<float> vector_of(const GgufTensor& t, size_t n) {
  if (t.dims.size() != 1 || t.dims[0] != n)
    fail("tensor " + t.name + " has shape " + shape_text(t) + ", expected [" + std::to_string(n) + "]");
  std::vector<float> out(n);
  dequantize_row(t.type, t.data, out.data(), n);
  return out;
}

// Below this many multiply-adds a job runs on the calling thread: waking the
// helpers would cost more than the work.
constexpr size_t kParallelWork = size_t{1} << 18;

// From this many tokens on, a product unpacks its weights into panels: below
// it the unpacking costs more than the products it serves.
constexpr size_t kPanelBatch = 4;

// Rows of a decode step's unit of work: a few passes of the row kernel.
constexpr size_t kDecodeRows = 16;

// Bytes of unpacked panels, and of activations, that a job keeps at hand: about
// half and a quarter of the 1 MiB a core of today has for itself.
constexpr size_t kPanelCache = size_t{384} << 10;
constexpr size_t kActivationCache = size_t{256} << 10;

// The squares are summed in double so that a long row loses little precision. `eps` sits inside
// the root and keeps a row of zeros from dividing by zero: with eps = 1e-6 the scale is 1000 and
// the output is still zero.
void rms_norm(const float* x, const std::vector<float>& w, float eps, float* out, size_t n) {
  double ss = 0;
  for (size_t i = 0; i < n; ++i) ss += static_cast<double>(x[i]) * x[i];
  float scale = static_cast<float>(1.0 / std::sqrt(ss / static_cast<double>(n) + eps));
  for (size_t i = 0; i < n; ++i) out[i] = x[i] * scale * w[i];
}

// g[i] = SiLU(g[i]) · u[i].
void silu_product_scalar(float* g, const float* u, size_t n) {
  // A strongly negative g[i] makes the exponential overflow to infinity, and the quotient then
  // becomes zero, which is the limit of SiLU. At g = 1 the factor is 1 / (1 + 0.368) = 0.731.
  for (size_t i = 0; i < n; ++i) g[i] = g[i] / (1.0f + std::exp(-g[i])) * u[i];
}

// Handles eight values per pass and leaves the rest to the scalar routine: n = 20 gives two vector
// passes and four scalar values. Call it through silu_product(), which checks the CPU first.
TW_AVX2_EXP void silu_product_avx2(float* g, const float* u, size_t n) {
  size_t i = 0;
  const __m256 one = _mm256_set1_ps(1.0f);
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(g + i);
    const __m256 e = exp_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x));
    _mm256_storeu_ps(g + i, _mm256_mul_ps(_mm256_div_ps(x, _mm256_add_ps(one, e)), _mm256_loadu_ps(u + i)));
  }
  silu_product_scalar(g + i, u + i, n - i);
}

void silu_product(float* g, const float* u, size_t n) {
  if (avx2_available())
    silu_product_avx2(g, u, n);
  else
    silu_product_scalar(g, u, n);
}

}  // namespace

// Reads and checks the hyper-parameters first, since the expected shape of each tensor follows
// from them, then binds the tensors and finally takes over the file. A missing tensor or a wrong
// shape therefore ends the build before a model is handed out.
std::unique_ptr<Qwen2Model> Qwen2Model::build(std::shared_ptr<const GgufFile> file, unsigned threads) {
  const GgufFile& f = *file;
  const GgufValue* arch = f.find("general.architecture");
  if (arch == nullptr) fail("missing general.architecture");
  if (arch->type != 8 || arch->s != "qwen2") fail("unsupported architecture '" + arch->s + "' (only qwen2 is read)");
  std::unique_ptr<Qwen2Model> m(new Qwen2Model());
  Qwen2Config& c = m->cfg_;
  c.n_embd = required_count(f, "qwen2.embedding_length");
  c.n_layer = required_count(f, "qwen2.block_count");
  c.n_ff = required_count(f, "qwen2.feed_forward_length");
  c.n_head = required_count(f, "qwen2.attention.head_count");
  // Without this key each query head has a key/value head of its own, so the group size in
  // forward() becomes 1.
  c.n_head_kv = f.find("qwen2.attention.head_count_kv") ? required_count(f, "qwen2.attention.head_count_kv") : c.n_head;
  c.n_ctx = required_count(f, "qwen2.context_length");
  c.rope_base = optional_float(f, "qwen2.rope.freq_base", 1e6f);
  c.eps = optional_float(f, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
  // The head size must be even because RoPE pairs dimension i with i + hd/2. For example, 896 / 14
  // = 64 passes.
  if (c.n_embd % c.n_head != 0 || (c.n_embd / c.n_head) % 2 != 0)
    fail("embedding_length is not a multiple of an even head size");
  // Key/value heads are shared by equal groups of query heads: 14 heads over 2 give groups of 7.
  // The test also refuses more key/value heads than query heads, as the remainder is then n_head
  // itself.
  if (c.n_head % c.n_head_kv != 0) fail("head_count is not a multiple of head_count_kv");
  size_t hd = c.n_embd / c.n_head;
  size_t kv = hd * c.n_head_kv;

  const GgufTensor& embd = need_tensor(f, "token_embd.weight");
  if (embd.dims.size() != 2 || embd.dims[0] != c.n_embd)
    fail("tensor token_embd.weight has shape " + shape_text(embd) + ", expected [" + std::to_string(c.n_embd) +
         ", n_vocab]");
  // The vocabulary size comes from the embedding's row count, and forward() checks token ids
  // against it.
  c.n_vocab = static_cast<size_t>(embd.dims[1]);
  m->embd_ = matrix(embd, c.n_embd, c.n_vocab);
  const GgufTensor* out = f.tensor("output.weight");
  // Without an output matrix the embedding serves for both ends. The two descriptors then point at
  // the same stored bytes.
  m->output_ = out ? matrix(*out, c.n_embd, c.n_vocab) : m->embd_;
  m->output_norm_ = vector_of(need_tensor(f, "output_norm.weight"), c.n_embd);
  for (size_t l = 0; l < c.n_layer; ++l) {
    std::string p = "blk." + std::to_string(l) + ".";
    Layer L;
    L.attn_norm = vector_of(need_tensor(f, p + "attn_norm.weight"), c.n_embd);
    L.ffn_norm = vector_of(need_tensor(f, p + "ffn_norm.weight"), c.n_embd);
    L.wq = matrix(need_tensor(f, p + "attn_q.weight"), c.n_embd, c.n_embd);
    L.wk = matrix(need_tensor(f, p + "attn_k.weight"), c.n_embd, kv);
    L.wv = matrix(need_tensor(f, p + "attn_v.weight"), c.n_embd, kv);
    L.bq = vector_of(need_tensor(f, p + "attn_q.bias"), c.n_embd);
    L.bk = vector_of(need_tensor(f, p + "attn_k.bias"), kv);
    L.bv = vector_of(need_tensor(f, p + "attn_v.bias"), kv);
    L.wo = matrix(need_tensor(f, p + "attn_output.weight"), c.n_embd, c.n_embd);
    L.gate = matrix(need_tensor(f, p + "ffn_gate.weight"), c.n_embd, c.n_ff);
    L.up = matrix(need_tensor(f, p + "ffn_up.weight"), c.n_embd, c.n_ff);
    L.down = matrix(need_tensor(f, p + "ffn_down.weight"), c.n_ff, c.n_embd);
    m->layers_.push_back(std::move(L));
  }
  // One frequency per rotated pair, falling from 1 at i = 0. With base 1e6 and hd = 64, i = 16
  // gives 1e6^(-0.5) = 0.001.
  for (size_t i = 0; i < hd / 2; ++i)
    m->inv_freq_.push_back(
        std::pow(static_cast<double>(c.rope_base), -2.0 * static_cast<double>(i) / static_cast<double>(hd)));
  // The weight matrices point into the file's bytes, so the model must hold the file. `f` stays
  // valid here, since the move passes on ownership and leaves the object in place.
  m->file_ = std::move(file);
  m->pool_ = std::make_unique<WorkerPool>(threads);
  return m;
}

// Multiplies several matrices with the same batch of inputs in one job, so the threads are woken
// once for the group. All products must share the n_in of the first. Output is stored token by
// token: row r for token t lands in out[t * n_out + r]. Quantized batches of kPanelBatch or more
// go through unpacked panels, a quantized single token through the multi-row kernel, and the rest
// row by row. A float matrix mixed in with quantized ones is passed to row_products in each path.
void Qwen2Model::matmul(const Product* products, size_t count, const float* x, size_t batch, const Next& next) {
  const size_t n_in = products[0].w->n_in;
  size_t rows = 0, panels = 0;
  bool quantized = false;
  // Panels are rounded up per product, so a panel never spans two matrices: 40 rows make 3 panels,
  // the last with 8 rows.
  for (size_t i = 0; i < count; ++i) {
    rows += products[i].w->n_out;
    panels += (products[i].w->n_out + kPanelRows - 1) / kPanelRows;
    quantized = quantized || reads_quantized_activation(products[i].w->type);
  }
  const size_t blocks = n_in / 32;
  // The activations are quantized once, on the calling thread, before a job starts; the jobs then
  // only read them. The buffer grows but does not shrink, and token t begins at block t * blocks.
  if (quantized) {
    if (act_.size() < batch * blocks) act_.resize(batch * blocks);
    for (size_t t = 0; t < batch; ++t) quantize_activation(x + t * n_in, n_in, &act_[t * blocks]);
  }
  const ActBlock* act = act_.data();
  DotFn dot = dot_;
  ActDotFn act_dot = act_dot_;
  // Row r of product pr for every token of the batch.
  auto row_products = [&](const Product& pr, size_t r, std::vector<float>& expanded) {
    const WeightMatrix& w = *pr.w;
    const uint8_t* row = w.data + r * w.row_bytes;
    const float b = pr.bias ? (*pr.bias)[r] : 0.0f;
    if (reads_quantized_activation(w.type)) {
      // The row's bytes stay in the cache while every token of the batch reads them.
      if (batch > 1 && act_dot == &dot_act_avx2) {
        // This kernel takes no bias, so the bias is added in a second pass over the tokens.
        dot_act_batch_avx2(w.type, row, act, blocks, batch, n_in, pr.out + r, w.n_out);
        if (b != 0)
          for (size_t t = 0; t < batch; ++t) pr.out[t * w.n_out + r] += b;
      } else {
        for (size_t t = 0; t < batch; ++t) pr.out[t * w.n_out + r] = act_dot(w.type, row, act + t * blocks, n_in) + b;
      }
    } else if (batch == 1) {
      pr.out[r] = dot(w.type, row, x, n_in) + b;
    } else {
      // A float row is expanded once and reused for every token.
      expanded.resize(n_in);
      dequantize_row(w.type, row, expanded.data(), n_in);
      // The expanded row is handed over as stored F32 bytes, which lets the same dot kernel serve
      // it.
      const auto* floats = reinterpret_cast<const uint8_t*>(expanded.data());
      for (size_t t = 0; t < batch; ++t) pr.out[t * w.n_out + r] = dot(TensorType::F32, floats, x + t * n_in, n_in) + b;
    }
  };
  if (quantized && batch >= kPanelBatch) {
    // A prompt. A job takes a group of panels of 16 rows, unpacks them once,
    // then runs the batch through them a chunk of tokens at a time: the
    // group and the chunk's activations stay in the core's own cache, and the
    // activations come from memory once per group instead of once per panel.
    const size_t panel_bytes = blocks * (32 * kPanelRows * sizeof(int16_t) + 2 * kPanelRows * sizeof(float));
    // Aims at four or more units per thread, so that a slow thread can be evened out, while the
    // cache limit bounds a unit from above. With n_in = 896 a panel takes 28 * 1152 = 32256 bytes
    // and 12 fit the limit. 72 panels on 8 threads give a spread of 2, so the group is 2; 608
    // panels give 19, so the group is 12.
    const size_t spread = panels / (4 * static_cast<size_t>(pool_->threads()));
    const size_t group = std::max<size_t>(1, std::min(kPanelCache / panel_bytes, spread));
    // Rounded down to a multiple of 8 tokens, with 8 as the minimum: room for 45 activations gives
    // a chunk of 40.
    const size_t chunk = std::max<size_t>(8, kActivationCache / (blocks * sizeof(ActBlock)) / 8 * 8);
    PanelProductFn product = panel_product_;
    // `pair` may be null for some kernels; the loop below then runs panels one at a time.
    PanelPairProductFn pair = pair_product_of(product);
    auto job = [&](size_t begin, size_t end) {
      // The unpacked panels belong to the thread and keep their memory from call to call. Their
      // contents count only within one unit, as the next unit overwrites them.
      thread_local std::vector<WeightPanel> held;
      if (held.size() < group) held.resize(group);
      struct Entry {
        const Product* pr;
        size_t r0, rows;
      };
      std::vector<Entry> entries;
      std::vector<float> expanded;
      auto panels_of = [&](size_t k) { return (products[k].w->n_out + kPanelRows - 1) / kPanelRows; };
      // The stored bytes of the next unit's panels, as runs of consecutive
      // rows. They are fetched into the cache a slice at a time while this
      // unit's products run, so that unpacking them waits on no memory.
      std::vector<std::pair<const uint8_t*, size_t>> ahead;
      for (size_t u = begin; u < end; ++u) {
        // entries[e] describes the panel in held[e]. Float products add no entry, so the two stay
        // in step only because the unpacking below uses entries.size() as its slot.
        entries.clear();
        size_t p = 0, first = 0;
        for (size_t i = u * group; i < std::min(panels, (u + 1) * group); ++i) {
          while (i >= first + panels_of(p)) first += panels_of(p++);
          const Product& pr = products[p];
          // Turns the global panel number into rows of its product. With products of 56, 8 and 8
          // panels, panel 60 belongs to the second, where first = 56 and r0 = 4 * 16 = 64.
          const size_t r0 = (i - first) * kPanelRows, n_rows = std::min(kPanelRows, pr.w->n_out - r0);
          // Float rows are finished here, bias included, and must not reach the bias loop at the
          // end of the unit.
          if (!reads_quantized_activation(pr.w->type)) {
            for (size_t r = r0; r < r0 + n_rows; ++r) row_products(pr, r, expanded);
            continue;
          }
          const WeightMatrix& w = *pr.w;
          unpack_panel(w.type, w.data + r0 * w.row_bytes, w.row_bytes, n_rows, n_in, held[entries.size()]);
          entries.push_back({&pr, r0, n_rows});
        }
        ahead.clear();
        size_t ahead_bytes = 0;
        p = 0;
        first = 0;
        // Looks ahead only within this job's own range; the last unit has no successor here and
        // leaves the list empty.
        for (size_t i = (u + 1) * group; u + 1 < end && i < std::min(panels, (u + 2) * group); ++i) {
          while (i >= first + panels_of(p)) first += panels_of(p++);
          const WeightMatrix& w = *products[p].w;
          if (!reads_quantized_activation(w.type)) continue;
          const size_t r0 = (i - first) * kPanelRows;
          const uint8_t* at = w.data + r0 * w.row_bytes;
          const size_t len = std::min(kPanelRows, w.n_out - r0) * w.row_bytes;
          // Panels that follow each other in memory are merged into one run, including across two
          // matrices that happen to be adjacent.
          if (!ahead.empty() && ahead.back().first + ahead.back().second == at)
            ahead.back().second += len;
          else
            ahead.emplace_back(at, len);
          ahead_bytes += len;
        }
        // The number of fetch_slice() calls planned for this unit: one per panel and chunk. A
        // batch of 100 with chunk 40 and 12 panels gives 3 * 12 = 36. The maximum avoids a
        // division by zero when the unit holds only float rows. The slice is rounded up so that
        // these calls together cover all the bytes.
        const size_t steps = (batch + chunk - 1) / chunk * std::max<size_t>(1, entries.size());
        const size_t slice = (ahead_bytes + steps - 1) / steps;
        size_t run = 0, offset = 0;
        auto fetch_slice = [&] {
          // `run` and `offset` remember where the last call stopped, and a slice may cross from
          // one run into the next. With nothing ahead the slice is zero and the loop does not
          // start.
          for (size_t left = slice; left > 0 && run < ahead.size();) {
            const size_t len = std::min(left, ahead[run].second - offset);
            for (size_t at = 0; at < len; at += 64)
              _mm_prefetch(reinterpret_cast<const char*>(ahead[run].first + offset + at), _MM_HINT_T1);
            left -= len;
            offset += len;
            if (offset == ahead[run].second) {
              ++run;
              offset = 0;
            }
          }
        };
        // Tokens are chunked outside and panels run inside, so one chunk of activations is reused
        // by the whole group before the next is loaded.
        for (size_t t0 = 0; t0 < batch; t0 += chunk) {
          const size_t count = std::min(chunk, batch - t0);
          for (size_t e = 0; e < entries.size(); ++e) {
            const Entry& en = entries[e];
            const size_t n_out = en.pr->w->n_out;
            // Points at row r0 of the chunk's first token; the kernel steps by n_out to reach the
            // next token.
            float* out = en.pr->out + t0 * n_out + en.r0;
            fetch_slice();
            // Two whole panels of adjacent rows run as one.
            if (pair != nullptr && e + 1 < entries.size() && entries[e + 1].pr == en.pr &&
                entries[e + 1].r0 == en.r0 + kPanelRows && en.rows == kPanelRows && entries[e + 1].rows == kPanelRows) {
              // A pair does the work of two planned steps, so it fetches twice; otherwise part of
              // the next unit would not be fetched.
              fetch_slice();
              pair(held[e], held[e + 1], act + t0 * blocks, blocks, count, out, n_out);
              ++e;
              continue;
            }
            product(held[e], act + t0 * blocks, blocks, count, out, n_out, en.rows);
          }
        }
        // The panel kernels are given no bias, so it is added once their outputs for the whole
        // batch are written.
        for (const Entry& en : entries) {
          if (!en.pr->bias) continue;
          const size_t n_out = en.pr->w->n_out;
          for (size_t t = 0; t < batch; ++t)
            for (size_t r = 0; r < en.rows; ++r) en.pr->out[t * n_out + en.r0 + r] += (*en.pr->bias)[en.r0 + r];
        }
      }
    };
    const size_t units = (panels + group - 1) / group;
    if (rows * n_in * batch < kParallelWork)
      job(0, units);
    else
      pool_->run(units, job);
    return;
  }
  if (quantized && batch == 1) {
    // A decode step. A job takes groups of rows that the row kernel runs
    // against the activation together; the groups are small enough that the
    // rows still spread evenly over the threads.
    auto groups_of = [](const Product& pr) { return (pr.w->n_out + kDecodeRows - 1) / kDecodeRows; };
    size_t units = 0;
    // Groups are counted per product, so a unit never mixes rows of two matrices; the last group
    // of a product may be short.
    for (size_t i = 0; i < count; ++i) units += groups_of(products[i]);
    RowsDotFn rows_dot = rows_dot_;
    RowsInput input{act, nullptr};
    // Some row kernels read the activation in a rearranged form, one element per four blocks. It
    // is built once here and shared by the threads, since it is the same for each row.
    if (reads_split_activation(rows_dot)) {
      if (quads_.size() < blocks / 4) quads_.resize(blocks / 4);
      split_activation(act, blocks, quads_.data());
      input.quads = quads_.data();
    }
    auto job = [&](size_t begin, size_t end) {
      size_t p = 0, first = 0;  // the product holding group `begin`, and its first group
      while (begin >= first + groups_of(products[p])) first += groups_of(products[p++]);
      std::vector<float> expanded;
      for (size_t u = begin; u < end; ++u) {
        // One step forward is enough, because u rises by one and a product with rows has at least
        // one group.
        if (u >= first + groups_of(products[p])) first += groups_of(products[p++]);
        const Product& pr = products[p];
        const WeightMatrix& w = *pr.w;
        const size_t r0 = (u - first) * kDecodeRows, n_rows = std::min(kDecodeRows, w.n_out - r0);
        if (!reads_quantized_activation(w.type)) {
          for (size_t r = r0; r < r0 + n_rows; ++r) row_products(pr, r, expanded);
          continue;
        }
        rows_dot(w.type, w.data + r0 * w.row_bytes, w.row_bytes, n_rows, input, n_in, pr.out + r0);
        if (pr.bias)
          for (size_t r = r0; r < r0 + n_rows; ++r) pr.out[r] += (*pr.bias)[r];
      }
    };
    // For example, 128 rows of 896 weights are 114688 multiply-adds and stay on this thread, while
    // 1152 such rows are over a million and go to the pool.
    if (rows * n_in < kParallelWork) {
      job(0, units);
    } else {
      WorkerPool::Ahead ahead;
      // Passes the pool the stored bytes of the matrices the caller will multiply next. Null
      // entries are skipped. Only this single-token path uses `next`, so it affects no result.
      for (size_t i = 0; i < WorkerPool::kAheadRanges; ++i)
        if (next.w[i] != nullptr) {
          ahead.data[i] = next.w[i]->data;
          ahead.bytes[i] = next.w[i]->n_out * next.w[i]->row_bytes;
        }
      pool_->run(units, job, ahead);
    }
    return;
  }
  // The remaining cases: batches too small for panels, and calls whose products are all float.
  // Here a unit is a single row, numbered across the products in order.
  auto job = [&](size_t begin, size_t end) {
    size_t p = 0, first = 0;  // the product holding row `begin`, and its first row
    while (begin >= first + products[p].w->n_out) first += products[p++].w->n_out;
    std::vector<float> expanded;
    for (size_t g = begin; g < end; ++g) {
      if (g >= first + products[p].w->n_out) first += products[p++].w->n_out;
      row_products(products[p], g - first, expanded);
    }
  };
  if (rows * n_in * batch < kParallelWork)
    job(0, rows);
  else
    pool_->run(rows, job);
}

// Runs the tokens at positions pos to pos + n - 1 and returns the logits for the last one.
// Position 0 starts a new sequence; any other start must continue exactly where the cache ends.
// The result refers to a member buffer that the next call overwrites. The pass also writes the
// caches and scratch buffers of the model, so two passes on one model must not overlap.
const std::vector<float>& Qwen2Model::forward(const std::vector<uint32_t>& ids, size_t pos) {
  const Qwen2Config& c = cfg_;
  size_t n = ids.size();
  if (n == 0) fail("forward pass without input tokens");
  if (pos != 0 && pos != cached_)
    fail("forward pass at position " + std::to_string(pos) + " but " + std::to_string(cached_) +
         " positions are cached");
  if (pos + n > c.n_ctx) fail("context length " + std::to_string(c.n_ctx) + " exceeded");
  // Ids index rows of the embedding matrix directly, so they are checked before a buffer or cache
  // is touched.
  for (uint32_t id : ids)
    if (id >= c.n_vocab) fail("token id " + std::to_string(id) + " is outside the vocabulary");

  size_t d = c.n_embd, hd = d / c.n_head, kvw = hd * c.n_head_kv, group = c.n_head / c.n_head_kv;
  // Sizes are matched exactly, not just grown: the cache copy uses k.end() and v.end(), and the
  // SiLU step uses g.size(), so a longer leftover buffer would carry stale values along. Repeated
  // single-token steps keep the size and do not reallocate.
  auto sized = [](auto& buf, size_t len) -> auto& {
    if (buf.size() != len) buf.resize(len);
    return buf;
  };
  Scratch<float>&x = sized(x_, n * d), &h = sized(h_, n * d), &q = sized(q_, n * d), &k = sized(k_, n * kvw),
  &v = sized(v_, n * kvw), &att = sized(att_, n * d), &tmp = sized(tmp_, n * d), &g = sized(g_, n * c.n_ff),
  &u = sized(u_, n * c.n_ff);
  for (size_t t = 0; t < n; ++t) dequantize_row(embd_.type, embd_.data + ids[t] * embd_.row_bytes, &x[t * d], d);

  // Angles per (position, pair) for this batch, computed once for every layer.
  Scratch<float>&cosv = sized(cos_, n * hd / 2), &sinv = sized(sin_, n * hd / 2);
  for (size_t t = 0; t < n; ++t)
    for (size_t i = 0; i < hd / 2; ++i) {
      // Uses the absolute position, so keys cached by earlier calls agree with queries computed
      // now. The angle is formed in double because large positions would cost a float its
      // fraction.
      double a = static_cast<double>(pos + t) * inv_freq_[i];
      cosv[t * hd / 2 + i] = static_cast<float>(std::cos(a));
      sinv[t * hd / 2 + i] = static_cast<float>(std::sin(a));
    }
  auto rope = [&](float* vec, size_t t) {
    for (size_t i = 0; i < hd / 2; ++i) {
      float c0 = cosv[t * hd / 2 + i], s0 = sinv[t * hd / 2 + i];
      // Both old values are read first, since each output needs both. A quarter turn takes the
      // pair (1, 0) to (0, 1).
      float a = vec[i], b = vec[i + hd / 2];
      vec[i] = a * c0 - b * s0;
      vec[i + hd / 2] = a * s0 + b * c0;
    }
  };
  float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(hd)));
  AttendFn attend = attend_ ? attend_ : best_attend(hd);
  size_t total = pos + n;

  // Splits a group of query heads only when there are fewer token and key/value head pairs than
  // threads. For one token, 2 key/value heads, groups of 7 and 8 threads, want_units = 4, run = 2
  // and runs = 4, so a group splits into 2, 2, 2 and 1 heads. With 10 tokens want_units is 1 and
  // the group stays whole.
  const size_t want_units = (pool_->threads() + n * c.n_head_kv - 1) / (n * c.n_head_kv);
  const size_t run = (group + std::min(group, want_units) - 1) / std::min(group, want_units);
  const size_t runs = (group + run - 1) / run;
  for (size_t l = 0; l < layers_.size(); ++l) {
    Layer& L = layers_[l];
    for (size_t t = 0; t < n; ++t) rms_norm(&x[t * d], L.attn_norm, c.eps, &h[t * d], d);
    const Product qkv[] = {{&L.wq, q.data(), &L.bq}, {&L.wk, k.data(), &L.bk}, {&L.wv, v.data(), &L.bv}};
    matmul(qkv, 3, h.data(), n, Next{{&L.wo}});
    // Rotation follows the projection and its bias and precedes the cache copy, so cached keys are
    // already rotated. Values are not rotated.
    for (size_t t = 0; t < n; ++t) {
      for (size_t hh = 0; hh < c.n_head; ++hh) rope(&q[t * d + hh * hd], t);
      for (size_t hh = 0; hh < c.n_head_kv; ++hh) rope(&k[t * kvw + hh * hd], t);
    }
    // The resize keeps the positions before `pos` and makes room for the new ones; when a new
    // sequence starts it cuts off what the old one left. The whole batch is stored before
    // attention runs, because later tokens read the keys of earlier ones.
    L.k_cache.resize(total * kvw);
    L.v_cache.resize(total * kvw);
    std::copy(k.begin(), k.end(), L.k_cache.begin() + static_cast<std::ptrdiff_t>(pos * kvw));
    std::copy(v.begin(), v.end(), L.v_cache.begin() + static_cast<std::ptrdiff_t>(pos * kvw));
    // A unit is a run of the query heads that share one key/value head, for
    // one token: the heads of a run read the cache once between them. Runs are
    // whole groups unless a decode step needs more units to feed the threads.
    auto attend_all = [&](size_t begin, size_t end) {
      // Each thread keeps its scores between steps: a decode step allocates nothing.
      thread_local Scratch<float> scores;
      if (scores.size() < run * total) scores.resize(run * total);
      for (size_t unit = begin; unit < end; ++unit) {
        // Units count runs first, then key/value heads, then tokens. With 2 key/value heads,
        // groups of 7, run = 2 and runs = 4, unit 6 gives t = 0, kh = 1, part = 2, hence h0 = 11
        // and 2 heads; unit 7 starts at head 13 and has 1 head left. Each unit writes its own part
        // of `att`, so the threads need no lock.
        const size_t t = unit / (c.n_head_kv * runs), kh = unit / runs % c.n_head_kv, part = unit % runs;
        const size_t h0 = kh * group + part * run, heads = std::min(run, (kh + 1) * group - h0);
        // causal: this token and the ones before it
        attend(&q[t * d + h0 * hd], heads, &L.k_cache[kh * hd], &L.v_cache[kh * hd], kvw, pos + t + 1, hd, scale,
               scores.data(), &att[t * d + h0 * hd]);
      }
    };
    // Counts each query head against the cached positions twice, once for the scores and once for
    // the weighted values. One token with 14 heads of 64 stays on this thread at 100 positions
    // (179200) and uses the pool at 150 (268800).
    if (n * c.n_head * total * hd * 2 < kParallelWork)
      attend_all(0, n * c.n_head_kv * runs);
    else
      pool_->run(n * c.n_head_kv * runs, attend_all);
    matmul(L.wo, att.data(), n, tmp.data(), nullptr, Next{{&L.gate, &L.up}});
    // The product goes to `tmp` and is then added, so x still holds the block's input for the
    // residual sum.
    for (size_t i = 0; i < n * d; ++i) x[i] += tmp[i];
    for (size_t t = 0; t < n; ++t) rms_norm(&x[t * d], L.ffn_norm, c.eps, &h[t * d], d);
    const Product gate_up[] = {{&L.gate, g.data(), nullptr}, {&L.up, u.data(), nullptr}};
    matmul(gate_up, 2, h.data(), n, Next{{&L.down}});
    // The gate buffer is overwritten with the product and becomes the input of `down`.
    silu_product(g.data(), u.data(), g.size());
    // The last layer names the output matrix as the next one, since no further layer follows.
    const Layer* after = l + 1 < layers_.size() ? &layers_[l + 1] : nullptr;
    matmul(L.down, g.data(), n, tmp.data(), nullptr,
           after ? Next{{&after->wq, &after->wk, &after->wv}} : Next{{&output_}});
    for (size_t i = 0; i < n * d; ++i) x[i] += tmp[i];
  }
  // Advanced only after each layer has stored its keys and values, so the count matches what the
  // caches hold.
  cached_ = total;
  std::vector<float>& last = sized(last_, d);
  std::vector<float>& logits = sized(logits_, c.n_vocab);
  // Only the last token is normalized and projected, which spares a vocabulary-sized product for
  // each earlier token. The output product thus has a batch of 1 even after a long prompt.
  rms_norm(&x[(n - 1) * d], output_norm_, c.eps, last.data(), d);
  matmul(output_, last.data(), 1, logits.data(), nullptr);
  return logits;
}

}  // namespace tw::builtin
