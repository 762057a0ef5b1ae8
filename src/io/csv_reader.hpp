// Reading CSV files record by record (RFC 4180, through libcsv).
//
// The reader never holds more than one read buffer, the records parsed
// from it and the one record being parsed, which is refused as soon as it
// passes 64 MB (its unfinished field included), so a file of any size, or
// one that is no CSV at all, is read in bounded memory and only as far as
// the records asked for. A UTF-8
// byte-order mark at the start of the file is dropped (spreadsheet programs
// write one, and it would otherwise stick to the first column's name).
// Every record must hold as many fields as the first record and be valid
// UTF-8; spaces around fields are data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::io {

//! The field separator of a request: the first character of `delimiter`,
//! "," when none or empty. Throws `IoError` for a separator that is not a
//! single ASCII byte, or that is a quote or a line break.
char csv_delimiter(const std::optional<std::string>& delimiter);

//! Blocking. The number of records of the CSV file at `path` (a header
//! record included), checked by the rules of `CsvReader`: it throws the
//! `IoError` that reading the file with `CsvReader` would throw, once the
//! records before the faulty one are counted. Reads the file once, in
//! bounded memory, keeping no field: a scan of its bytes, several times
//! faster than counting with `next`.
std::uint64_t count_csv_records(const std::string& path, char delimiter);

//! One CSV file, open for reading. Not thread-safe; move-only.
class CsvReader {
 public:
  //! Blocking. Opens `path`; throws `IoError` when it is missing, not a
  //! regular file or not readable.
  CsvReader(const std::string& path, char delimiter);
  //! Reads an open `stream` (a pipe, say) instead of a file; takes it over
  //! and closes it when done. `name` names the stream in read errors.
  CsvReader(std::FILE* stream, std::string name, char delimiter);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  //! Blocking. Reads the next record into `fields`; answers false at the
  //! end of the file. Throws `IoError` for a malformed record (unterminated
  //! quote, wrong field count, invalid UTF-8) naming its 1-based number.
  bool next(std::vector<std::string>& fields);

  //! With `keep` false, the records parsed from now on are checked alike
  //! but answered with no fields, none held in memory (for counting the
  //! records of a file); records parsed already keep theirs.
  void keep_fields(bool keep) { keep_fields_ = keep; }

  //! The number of records answered so far.
  std::uint64_t records() const { return answered_; }

 private:
  struct Parser;
  void init_parser(char delimiter);
  void fill();
  void check_record_size();

  std::unique_ptr<Parser> parser_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::deque<std::vector<std::string>> ready_;
  std::vector<std::string> current_;
  std::size_t current_bytes_ = 0;
  std::size_t current_fields_ = 0;  // of the record being parsed
  bool current_valid_ = true;       // whether its fields so far are UTF-8
  bool keep_fields_ = true;
  std::optional<std::size_t> width_;
  std::uint64_t parsed_ = 0;
  std::uint64_t answered_ = 0;
  bool at_start_ = true;
  bool eof_ = false;
  std::string error_;

  friend struct CsvCallbacks;
};

}  // namespace tw::io
