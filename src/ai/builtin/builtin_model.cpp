// Loading and generation of the built-in model (see builtin_model.hpp).
#include "ai/builtin/builtin_model.hpp"
#include "util/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tw::builtin {

namespace {

// Closes the model file on every way out of the load.
struct FileDescriptor {
  // -1 stands for "nothing opened", so a failed open leaves the destructor with nothing to close.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// BuiltinProvider compares a result's error with ai::kGenerationCancelled, and a run counts as
// cancelled there only when the two texts match, so they have to change together.
const char* kCancelled = "Generation cancelled by user";

// Calling an empty std::function throws, so the check is what lets a caller leave either listener
// unset.
void send(const std::function<void(std::string_view)>& listener, std::string_view text) {
  if (listener) listener(text);
}

// The path as text; bytes that are not UTF-8 become U+FFFD, so the text can be
// compared and shown whatever the file system holds.
std::string path_text(const std::filesystem::path& path) {
  std::string bytes = path.string();
  std::string out = take_complete_utf8(bytes);
  // Whatever is still in bytes after the call could not be taken as complete text; the whole
  // remainder becomes one replacement character.
  if (!bytes.empty()) out += "\xEF\xBF\xBD";
  return out;
}

}  // namespace

// Expected failures come back as text in the result: each stage catches its own exceptions and
// adds its own prefix. The order decides which error is seen when several things are wrong, for
// example a damaged GGUF file is reported before a missing tokenizer.
LoadResult BuiltinModel::load(const std::filesystem::path& model_path, unsigned threads) {
  LoadResult result;
  FileDescriptor file;
  file.fd = ::open(model_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    result.error = std::string("Failed to open model file: ") + std::strerror(errno);
    return result;
  }
  struct stat st {};
  // A directory can be opened read-only, so it has to be refused here. If fstat itself fails, st
  // is still zeroed, S_ISDIR is false and errno supplies the text.
  if (fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    result.error = std::string("Failed to open model file: ") + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    return result;
  }
  std::shared_ptr<const GgufFile> gguf;
  try {
    // The file is mapped, not streamed, and a mapping outlives its descriptor, so closing fd when
    // load returns does not disturb the weights.
    gguf = GgufFile::from_descriptor(file.fd);
  } catch (const std::exception& e) {
    result.error = std::string("Failed to read GGUF file: ") + message_of(e);
    return result;
  }
  std::unique_ptr<BuiltinModel> model(new BuiltinModel());
  try {
    model->weights_ = Qwen2Model::build(std::move(gguf), threads);
  } catch (const std::exception& e) {
    result.error = std::string("Failed to load model weights: ") + message_of(e);
    return result;
  }
  std::filesystem::path tokenizer_path = model_path.parent_path() / "tokenizer.json";
  std::error_code ec;
  // The error_code overload keeps a file system error from throwing; such an error then reads as a
  // missing tokenizer. For a bare "model.gguf" the parent path is empty and the tokenizer is
  // looked up in the working directory.
  if (!std::filesystem::exists(tokenizer_path, ec)) {
    result.error = "tokenizer.json not found in the models folder. Please place it next to model.gguf";
    return result;
  }
  try {
    model->tokenizer_ = Tokenizer::from_file(tokenizer_path);
  } catch (const std::exception& e) {
    result.error = std::string("Failed to load tokenizer: ") + message_of(e);
    return result;
  }
  result.model = std::move(model);
  return result;
}

// Cancellation and exceptions both end up in result.error. The value is assigned only as the last
// step, so a result never carries a partial answer, even though pieces of it may already have
// reached the token listener.
GenerationResult BuiltinModel::generate(std::string_view prompt, const GenerationEvents& events,
                                        const std::atomic<bool>& cancel, size_t step_limit,
                                        const SamplingSettings& sampling) {
  GenerationResult result;
  try {
    send(events.progress, "Tokenizing prompt...");
    std::vector<uint32_t> ids = tokenizer_->encode(prompt);
    if (ids.empty()) {
      result.error = "Empty prompt";
      return result;
    }
    send(events.progress, "Prompt tokens: " + std::to_string(ids.size()));
    if (cancel.load()) {
      result.error = kCancelled;
      return result;
    }
    const uint32_t end_of_text = tokenizer_->token_id("<|endoftext|>").value_or(0);
    const uint32_t im_end = tokenizer_->token_id("<|im_end|>").value_or(151645);
    send(events.progress, "Prefilling prompt (batch forward)...");
    Sampler sampler(sampling.seed, sampling.temperature, sampling.top_p);
    // The prefill's logits already give the first answer token, before any step of the loop has
    // run.
    uint32_t token = sampler.sample(weights_->forward(ids, 0));
    Generation gen;
    gen.tokens_in = static_cast<uint32_t>(ids.size());
    // The next free position: a prompt of 12 tokens fills 0 to 11, so the first generated token is
    // fed in at 12.
    size_t position = ids.size();
    send(events.progress, "Prefill done. Starting generation...");
    // The answer is decoded as one running byte sequence: a character split
    // over two tokens comes out whole with the second one.
    TokenTextStream text(*tokenizer_);
    // Returns false on a stop id before anything is decoded, counted or sent, so stop tokens leave
    // no trace in the answer.
    auto take = [&](uint32_t t) {
      if (t == end_of_text || t == im_end) return false;
      std::string piece = text.push(t);
      gen.answer += piece;
      ++gen.tokens_out;
      send(events.token, piece);
      if (gen.tokens_out % 10 == 0) send(events.progress, "Generated " + std::to_string(gen.tokens_out) + " tokens...");
      return true;
    };
    // If the very first token is a stop id the loop is skipped and the run still succeeds, with an
    // empty answer.
    if (take(token)) {
      std::vector<uint32_t> one(1);  // the input of a step, kept: a step allocates nothing
      // Each step feeds the previous token and samples the next. With step_limit 2 and no stop id,
      // the answer has three tokens: one from the prefill and two from steps. The last one is
      // never fed back.
      for (size_t step = 0; step < step_limit; ++step) {
        if (cancel.load()) {
          result.error = kCancelled;
          return result;
        }
        one[0] = token;
        const std::vector<float>& logits = weights_->forward(one, position);
        ++position;
        token = sampler.sample(logits);
        if (!take(token)) break;
      }
    }
    // An unfinished character at the very end is shown as U+FFFD, not dropped.
    std::string rest = text.finish();
    if (!rest.empty()) {
      gen.answer += rest;
      send(events.token, rest);
    }
    send(events.progress, "Generation complete.");
    result.value = std::move(gen);
  } catch (const std::exception& e) {
    result.error = message_of(e);
  }
  return result;
}

GenerationResult BuiltinModelSlot::generate(const std::filesystem::path& model_path, std::string_view display_name,
                                            std::string_view prompt, const GenerationEvents& events,
                                            const std::atomic<bool>& cancel, const SamplingSettings& sampling) {
  std::lock_guard lock(mutex_);
  std::string wanted = path_text(model_path);
  // Loads on first use and whenever the path text differs from the one stored with the model.
  if (!model_ || !path_text_ || *path_text_ != wanted) {
    send(events.progress, "Loading local model " + std::string(display_name) + " (this may take a moment)...");
    // The new model is built completely before the old one is released, so both are in memory for
    // a while when switching files.
    LoadResult loaded = BuiltinModel::load(model_path);
    if (!loaded.model) {
      GenerationResult failed;
      failed.error = loaded.error;
      return failed;  // the earlier model and its path stay usable
    }
    model_ = std::move(loaded.model);
    path_text_ = wanted;
    send(events.progress, "Model loaded.");
  }
  return model_->generate(prompt, events, cancel, 512, sampling);
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<std::string> BuiltinModelSlot::loaded_path() {
  std::lock_guard lock(mutex_);
  return path_text_;
}

}  // namespace tw::builtin
