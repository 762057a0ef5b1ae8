// libFuzzer target for the GGUF reader and the Qwen2 weight builder: any
// input either parses or throws std::runtime_error with a reason; nothing is
// read outside the input (AddressSanitizer watches every tensor byte touched).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ai/builtin/gguf_file.hpp"
#include "ai/builtin/qwen2_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::builtin;
  try {
    auto file = GgufFile::from_bytes(data, size);
    volatile std::uint8_t sink = 0;
    for (const GgufTensor& t : file->tensors())
      if (t.n_bytes != 0) sink = sink + t.data[0] + t.data[t.n_bytes - 1];
    auto model = Qwen2Model::build(file, 1);
    std::vector<float> logits = model->forward({0}, 0);
    if (logits.size() != model->config().n_vocab) std::abort();
  } catch (const std::runtime_error&) {
    // The expected answer to a damaged file.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  }
  return 0;
}
