// libcsv drives the parsing; this wrapper feeds it the file in chunks,
// collects its fields into records and checks each finished record.
#include "io/csv_reader.hpp"

#include <csv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// What is wrong with record `record`, said so that the file can be mended:
// libcsv's own text for a misplaced quote ("error parsing data while strict
// checking enabled") names its setting, not the fault in the file.
std::string record_error(std::size_t record, int code) {
  std::string head = "CSV error: record " + std::to_string(record) + ": ";
  if (code == CSV_EPARSE) {
    return head +
           "a stray double quote (a field that holds one must be enclosed in double quotes, the quote written twice)";
  }
  return head + csv_strerror(code);
}

std::string unterminated_error(std::size_t record) {
  return "CSV error: record " + std::to_string(record) +
         ": an unterminated quoted field (its closing double quote is missing)";
}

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
        error_ = csv_error(&parser_->p) == CSV_EPARSE ? unterminated_error(parsed_ + 1)
                                                      : record_error(parsed_ + 1, csv_error(&parser_->p));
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
      error_ = record_error(parsed_ + 1, csv_error(&parser_->p));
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

namespace {

// The scan behind `count_csv_records`: the states of libcsv's strict
// parser (CSV_STRICT | CSV_STRICT_FINI, no space characters) and the
// checks of `CsvCallbacks::record`, kept on the bytes of the same 64 KiB
// reads, so each verdict is the reader's: the same records, the same first
// error. A field is checked for UTF-8 only when it holds a byte past ASCII;
// its raw bytes (quotes included, which cannot change the verdict, being
// ASCII) are checked in place, or gathered when it spans two reads (from
// the first read that holds such a byte: an ASCII run before it cannot
// change the verdict either).
class CsvCounter {
 public:
  CsvCounter(const std::string& path, char delimiter) : path_(path), delimiter_(delimiter) {
    for (int c = 0x80; c < 0x100; ++c) class_[c] = kHigh;
    for (unsigned char c : {static_cast<unsigned char>(delimiter), static_cast<unsigned char>('"'),
                            static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')}) {
      class_[c] = kStop;
    }
    check_readable_file(path);
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw IoError("Cannot read file " + path + ": " + os_error_text(errno));
  }
  ~CsvCounter() { std::fclose(file_); }
  CsvCounter(const CsvCounter&) = delete;
  CsvCounter& operator=(const CsvCounter&) = delete;

  std::uint64_t run() {
    std::vector<char> buf(kChunk);
    bool at_start = true;
    for (;;) {
      std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
      if (n == 0) {
        if (std::ferror(file_)) throw IoError("Cannot read file " + path_ + ": " + os_error_text(errno));
        finish();
        return records_;
      }
      const char* data = buf.data();
      if (at_start) {
        at_start = false;
        if (n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
          data += 3;
          n -= 3;
        }
      }
      scan(data, n);
      // A field going on into the next read keeps its bytes for the UTF-8
      // check only from its first byte past ASCII on: before that no
      // sequence can begin.
      if (state_ != State::RowNotBegun && state_ != State::FieldNotBegun && field_high_) {
        carry_.append(field_from_, data + n);
      }
      field_from_ = nullptr;
      // The reader's bound, checked where the reader checks it: after each read.
      if (record_bytes_ + field_len_ > kMaxRecordBytes)
        fail("CSV error: record " + std::to_string(parsed_ + 1) + " is larger than 64 MB");
    }
  }

 private:
  enum class State : std::uint8_t { RowNotBegun, FieldNotBegun, Unquoted, Quoted, MightEnd };
  // The class of a byte in an unquoted field: plain, past ASCII, or one that ends it.
  static constexpr std::uint8_t kHigh = 1, kStop = 2;

  [[noreturn]] void fail(const std::string& text) { throw IoError(text); }
  [[noreturn]] void parse_error() { fail(record_error(parsed_ + 1, CSV_EPARSE)); }

  void start_field(const char* at) {
    field_from_ = at;
    field_len_ = 0;
    field_high_ = false;
    carry_.clear();
  }

  // The field that began at `field_from_` (or in `carry_`) ends before `end`.
  void end_field(const char* end) {
    record_bytes_ += field_len_ + sizeof(std::string);
    ++fields_;
    if (field_high_ && record_valid_) {
      if (carry_.empty() && field_from_) {
        record_valid_ = is_valid_utf8(std::string_view(field_from_, static_cast<std::size_t>(end - field_from_)));
      } else {
        if (field_from_) carry_.append(field_from_, end);
        record_valid_ = is_valid_utf8(carry_);
      }
    }
    carry_.clear();
    field_from_ = nullptr;
    field_len_ = 0;
    field_high_ = false;
  }

  void end_record() {
    ++parsed_;
    const std::size_t width = std::exchange(fields_, 0);
    const bool valid = std::exchange(record_valid_, true);
    record_bytes_ = 0;
    if (!width_) width_ = width;
    if (width != *width_) {
      fail("CSV error: record " + std::to_string(parsed_) + " has " + std::to_string(width) +
           " fields, but the first record has " + std::to_string(*width_));
    }
    if (!valid) fail("CSV error: record " + std::to_string(parsed_) + " is not valid UTF-8");
    ++records_;
  }

  void scan(const char* data, std::size_t n) {
    const char* p = data;
    const char* const end = data + n;
    if (state_ != State::RowNotBegun && state_ != State::FieldNotBegun) field_from_ = p;
    while (p < end) {
      const char c = *p;
      switch (state_) {
        case State::RowNotBegun:
          if (c == '\r' || c == '\n') {
            ++p;
            continue;
          }
          state_ = State::FieldNotBegun;
          [[fallthrough]];
        case State::FieldNotBegun:
          start_field(p);
          if (c == '"') {
            state_ = State::Quoted;
            ++p;
          } else if (c == delimiter_) {
            end_field(p);
            ++p;
          } else if (c == '\r' || c == '\n') {
            end_field(p);
            end_record();
            state_ = State::RowNotBegun;
            ++p;
          } else {
            state_ = State::Unquoted;
          }
          continue;
        case State::Unquoted: {
          const char* q = p;
          std::uint8_t seen = 0;
          for (; q < end; ++q) {
            const std::uint8_t k = class_[static_cast<unsigned char>(*q)];
            if (k == kStop) break;
            seen |= k;
          }
          field_high_ = field_high_ || seen == kHigh;
          field_len_ += static_cast<std::size_t>(q - p);
          p = q;
          if (p == end) continue;
          if (*p == '"') parse_error();
          end_field(p);
          if (*p == delimiter_) {
            state_ = State::FieldNotBegun;
          } else {
            end_record();
            state_ = State::RowNotBegun;
          }
          ++p;
          continue;
        }
        case State::Quoted: {
          const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          const char* q = hit ? static_cast<const char*>(hit) : end;
          for (const char* r = p; r < q && !field_high_; ++r) field_high_ = static_cast<unsigned char>(*r) >= 0x80;
          field_len_ += static_cast<std::size_t>(q - p);
          p = q;
          if (p == end) continue;
          state_ = State::MightEnd;
          ++p;
          continue;
        }
        case State::MightEnd:
          if (c == '"') {
            ++field_len_;
            state_ = State::Quoted;
          } else if (c == delimiter_) {
            end_field(p);
            state_ = State::FieldNotBegun;
          } else if (c == '\r' || c == '\n') {
            end_field(p);
            end_record();
            state_ = State::RowNotBegun;
          } else {
            parse_error();
          }
          ++p;
          continue;
      }
    }
  }

  void finish() {
    switch (state_) {
      case State::RowNotBegun:
        return;
      case State::Quoted:
        fail(unterminated_error(parsed_ + 1));
      case State::FieldNotBegun:
      case State::Unquoted:
      case State::MightEnd:
        end_field(nullptr);
        end_record();
        state_ = State::RowNotBegun;
        return;
    }
  }

  std::string path_;
  char delimiter_;
  std::array<std::uint8_t, 256> class_{};
  std::FILE* file_ = nullptr;
  State state_ = State::RowNotBegun;
  const char* field_from_ = nullptr;  // where the field being scanned began in this read
  std::string carry_;                 // its raw bytes of earlier reads
  std::size_t field_len_ = 0;         // its bytes as the reader would hold them
  bool field_high_ = false;           // whether it has a byte past ASCII
  std::size_t record_bytes_ = 0;      // the finished fields of the record, as the reader counts them
  std::size_t fields_ = 0;
  bool record_valid_ = true;
  std::optional<std::size_t> width_;
  std::uint64_t parsed_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace

std::uint64_t count_csv_records(const std::string& path, char delimiter) { return CsvCounter(path, delimiter).run(); }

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
