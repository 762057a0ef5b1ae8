// libcsv drives the parsing; this wrapper feeds it the file in chunks,
// collects its fields into records and checks each finished record.
#include "io/csv_reader.hpp"

#include <csv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/text.hpp"
#include "io/io_error.hpp"
#include "util/atomic_file.hpp"

namespace tw::io {

void check_readable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw IoError("File not found: " + path);
    throw IoError("Cannot read file " + path + ": " + os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) throw IoError("Not a regular file: " + path);
  if (::access(path.c_str(), R_OK) != 0) throw IoError("Cannot read file " + path + ": " + os_error_text(errno));
}

char csv_delimiter(const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return ',';
  unsigned char c = static_cast<unsigned char>((*delimiter)[0]);
  if (c >= 0x80) throw IoError("The delimiter must be a single ASCII character");
  if (c == '"' || c == '\r' || c == '\n' || c == 0) throw IoError("The delimiter cannot be a quote or a line break");
  return static_cast<char>(c);
}

namespace {

// A record this long is no table row; refusing it keeps memory bounded on
// a file that is not CSV at all (one huge quoted field, a binary file). A
// record's size is what it holds in memory: its finished fields, each with
// the room of its string, and the field libcsv is still collecting.
constexpr std::size_t kMaxRecordBytes = 64u << 20;
constexpr std::size_t kChunk = 64u << 10;
constexpr std::size_t kFieldGrowth = 256u << 10;

int no_space(unsigned char) { return 0; }

}  // namespace

struct CsvReader::Parser {
  csv_parser p{};
};

struct CsvCallbacks {
  static void field(void* data, std::size_t len, void* self_ptr) {
    auto* self = static_cast<CsvReader*>(self_ptr);
    self->current_bytes_ += len + sizeof(std::string);
    ++self->current_fields_;
    if (self->keep_fields_) {
      self->current_.emplace_back(static_cast<const char*>(data), len);
    } else if (self->current_valid_) {
      self->current_valid_ = is_valid_utf8(std::string_view(static_cast<const char*>(data), len));
    }
  }
  static void record(int, void* self_ptr) {
    auto* self = static_cast<CsvReader*>(self_ptr);
    ++self->parsed_;
    const std::size_t width = std::exchange(self->current_fields_, 0);
    const bool valid = std::exchange(self->current_valid_, true);
    std::vector<std::string> rec = std::move(self->current_);
    self->current_.clear();
    // The next record is as wide as this one: room for it at once, not by
    // doubling field by field.
    if (self->keep_fields_) self->current_.reserve(width);
    self->current_bytes_ = 0;
    if (!self->error_.empty()) return;
    if (!self->width_) self->width_ = width;
    if (width != *self->width_) {
      self->error_ = "CSV error: record " + std::to_string(self->parsed_) + " has " + std::to_string(width) +
                     " fields, but the first record has " + std::to_string(*self->width_);
      return;
    }
    bool utf8 = valid;
    for (const auto& f : rec) utf8 = utf8 && is_valid_utf8(f);
    if (!utf8) {
      self->error_ = "CSV error: record " + std::to_string(self->parsed_) + " is not valid UTF-8";
      return;
    }
    self->ready_.push_back(std::move(rec));
  }
};

CsvReader::CsvReader(const std::string& path, char delimiter) : parser_(std::make_unique<Parser>()), path_(path) {
  check_readable_file(path);
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw IoError("Cannot read file " + path + ": " + os_error_text(errno));
  init_parser(delimiter);
}

CsvReader::CsvReader(std::FILE* stream, std::string name, char delimiter)
    : parser_(std::make_unique<Parser>()), file_(stream), path_(std::move(name)) {
  init_parser(delimiter);
}

void CsvReader::init_parser(char delimiter) {
  if (csv_init(&parser_->p, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    std::fclose(std::exchange(file_, nullptr));
    throw IoError("CSV error: out of memory");
  }
  csv_set_delim(&parser_->p, static_cast<unsigned char>(delimiter));
  csv_set_space_func(&parser_->p, no_space);
  // libcsv grows a field's buffer by a fixed step (128 bytes unless told):
  // a long cell would be copied once per step. check_record_size() widens
  // the step as the field grows.
  csv_set_blk_size(&parser_->p, kFieldGrowth);
}

CsvReader::~CsvReader() {
  csv_free(&parser_->p);
  if (file_) std::fclose(file_);
}

void CsvReader::fill() {
  char buf[kChunk];
  while (ready_.empty() && !eof_ && error_.empty()) {
    std::size_t n = std::fread(buf, 1, sizeof buf, file_);
    if (n == 0) {
      if (std::ferror(file_)) throw IoError("Cannot read file " + path_ + ": " + os_error_text(errno));
      eof_ = true;
      if (csv_fini(&parser_->p, CsvCallbacks::field, CsvCallbacks::record, this) != 0 && error_.empty()) {
        error_ = "CSV error: record " + std::to_string(parsed_ + 1) + ": " + csv_strerror(csv_error(&parser_->p)) +
                 " (an unterminated quoted field)";
      }
      break;
    }
    const char* data = buf;
    if (at_start_) {
      at_start_ = false;
      if (n >= 3 && std::memcmp(buf, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        n -= 3;
      }
    }
    if (csv_parse(&parser_->p, data, n, CsvCallbacks::field, CsvCallbacks::record, this) != n && error_.empty()) {
      error_ = "CSV error: record " + std::to_string(parsed_ + 1) + ": " + csv_strerror(csv_error(&parser_->p));
    }
    check_record_size();
  }
}

void CsvReader::check_record_size() {
  csv_parser& p = parser_->p;
  // A field is handed over only once it ends: the part libcsv holds counts
  // too, or one endless field would be read to the end of the file.
  if (current_bytes_ + p.entry_pos > kMaxRecordBytes && error_.empty()) {
    error_ = "CSV error: record " + std::to_string(parsed_ + 1) + " is larger than 64 MB";
    return;
  }
  // Growing the field's buffer by what it holds keeps the copies of a long
  // field linear in its length (a fixed step copies it once per step), yet
  // never past the bound and a read buffer.
  const std::size_t room = kMaxRecordBytes + kChunk - std::min(p.entry_size, kMaxRecordBytes);
  csv_set_blk_size(&p, std::max(kFieldGrowth, std::min(p.entry_size, room)));
}

bool CsvReader::next(std::vector<std::string>& fields) {
  if (ready_.empty()) fill();
  if (!ready_.empty()) {
    fields = std::move(ready_.front());
    ready_.pop_front();
    ++answered_;
    return true;
  }
  if (!error_.empty()) throw IoError(error_);
  return false;
}

}  // namespace tw::io
