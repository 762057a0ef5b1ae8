// libFuzzer target for the CSV reader. The first byte of an input picks the
// delimiter and whether the text starts just before a read boundary of the
// reader (blank lines first, which neither side counts; one input in four);
// the rest is the file. Every input must keep these rules, a broken one aborts with its text:
// - reading throws nothing but IoError, and every record answered is as
//   wide as the first and valid UTF-8;
// - the count of `count_csv_records` is the number of records read, or it
//   throws the very error the reader throws;
// - reading with `keep_fields(false)`, or (by the first byte's 0x40) the
//   text as a stream, answers the same records and error;
// - the records, written back with every field quoted, read back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.hpp"
#include "io/csv_reader.hpp"
#include "io/io_error.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;

struct Outcome {
  Records records;
  std::uint64_t count = 0;  // records answered (they are kept only when reading them)
  std::optional<std::string> error;
};

[[noreturn]] void broken(const std::string& rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule.c_str());
  std::abort();
}

// A file the reader can open by its path, its bytes replaced for each input
// (one file made once: a file made per input costs more than the reading).
class MemFile {
 public:
  MemFile() : fd_(memfd_create("csv", 0)) {
    if (fd_ < 0) broken("memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const std::string& hold(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      broken("writing the file");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

Outcome read_all(tw::io::CsvReader& reader, bool keep) {
  Outcome out;
  reader.keep_fields(keep);
  try {
    std::vector<std::string> fields;
    while (reader.next(fields)) {
      ++out.count;
      if (keep) out.records.push_back(fields);
    }
  } catch (const tw::io::IoError& e) {
    out.error = e.message();
  } catch (const std::exception& e) {
    broken(std::string("unexpected exception: ") + e.what());
  }
  return out;
}

std::string quoted(const Records& records, char delimiter) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += delimiter;
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

void check(std::string_view text, char delimiter, bool stream_too) {
  static MemFile file;
  const std::string& path = file.hold(text);
  tw::io::CsvReader reader(path, delimiter);
  const Outcome read = read_all(reader, true);
  for (const auto& record : read.records) {
    if (record.size() != read.records.front().size()) broken("a record is not as wide as the first");
    for (const auto& field : record) {
      if (!tw::is_valid_utf8(field)) broken("a field is not UTF-8");
    }
  }

  try {
    const std::uint64_t counted = tw::io::count_csv_records(path, delimiter);
    if (read.error) broken("the count answered " + std::to_string(counted) + " where reading failed: " + *read.error);
    if (counted != read.count) broken("the count differs from the records read");
  } catch (const tw::io::IoError& e) {
    if (!read.error) broken("the count failed where reading did not: " + e.message());
    if (e.message() != *read.error) broken("the count's error differs: " + e.message() + " / " + *read.error);
  }

  // One of the two other ways of reading, by turns (each reader costs the
  // parser's buffer of a quarter megabyte).
  if (!stream_too) {
    tw::io::CsvReader counting(path, delimiter);
    const Outcome unkept = read_all(counting, false);
    if (unkept.count != read.count || unkept.error != read.error) broken("reading without fields differs");
  } else if (std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "rb")) {
    tw::io::CsvReader streamed(stream, "stream", delimiter);
    const Outcome s = read_all(streamed, true);
    if (s.records != read.records || s.error != read.error) broken("reading the stream differs");
  }

  if (!read.records.empty()) {
    const std::string again = quoted(read.records, delimiter);
    tw::io::CsvReader reread(file.hold(again), delimiter);
    const Outcome back = read_all(reread, true);
    if (back.error) broken("the records written back fail: " + *back.error);
    if (back.records != read.records) broken("the records written back read differently");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  const char delimiter = kDelimiters[data[0] & 3];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The reader and the count read 64 KiB at a time: blank lines move the
  // text onto the boundary, so a field, a quote pair or a UTF-8 sequence is
  // cut between two reads.
  if ((data[0] & 0x84) == 0x84) text.insert(0, (64u << 10) - ((data[0] >> 3) & 15), '\n');
  check(text, delimiter, (data[0] & 0x40) != 0);
  return 0;
}
