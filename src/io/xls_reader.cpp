// The BIFF xls reader, on freexl; part of the workbook module with the
// xlsx and ods readers (workbook_readers.hpp).
#include <freexl.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "io/io_error.hpp"
#include "io/workbook_readers.hpp"

namespace tw::io {

namespace {

// What a freexl error code means, in words.
std::string freexl_error_text(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file does not exist or cannot be read";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "it is not an Excel 97-2003 (.xls) workbook";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
      return "the file is cut short or damaged";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
      return "the file's internal structure is damaged";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "the file holds no workbook that can be read (it may be another Office document, or an Excel "
             "version older than 97)";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      return "the workbook's table of texts is damaged";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
      return "the workbook's texts use a character set that cannot be read";
    case FREEXL_ILLEGAL_RK_VALUE:
      return "a number in the workbook is damaged";
    case FREEXL_CRAFTED_FILE:
      return "the file is damaged in a way that looks deliberate";
    // A code without wording of its own still reaches the message as its number, so the failure
    // can be told apart from others.
    default:
      return "the reader failed (code " + std::to_string(rc) + ")";
  }
}

// BIFF .xls through freexl, which keeps the whole (at most 65,536-row)
// workbook in memory itself.
class XlsWorkbook : public Workbook {
 public:
  explicit XlsWorkbook(const std::string& path) {
    int rc = freexl_open(path.c_str(), &h_);
    if (rc != FREEXL_OK) {
      // A constructor that throws gets no destructor call, so a handle set by the failed open has
      // to be closed here.
      if (h_) freexl_close(h_);
      h_ = nullptr;
      throw IoError("Cannot open the xls workbook: " + freexl_error_text(rc));
    }
    unsigned count = 0;
    // A failed count is taken as no sheets: the workbook still opens, sheet_names() is empty and
    // read_rows answers any name with "Worksheet not found".
    if (freexl_get_info(h_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(h_, static_cast<unsigned short>(i), &name) == FREEXL_OK && name) {
        names_.emplace_back(name);
      }
    }
  }
  ~XlsWorkbook() override {
    if (h_) freexl_close(h_);
  }
  std::vector<std::string> sheet_names() override { return names_; }
  void read_rows(const std::string& sheet, const RowSink& sink) override {
    // The size of names_ stands for "not found". Names are compared byte for byte, case included,
    // and the first of two equal names wins.
    std::size_t index = names_.size();
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == sheet) {
        index = i;
        break;
      }
    }
    if (index == names_.size()) throw IoError("Worksheet not found: " + sheet);
    // The selection is kept in the handle, and the size and cell calls below act on the selected
    // sheet, so it must come before them. For the same reason a sink must not start reading
    // another sheet of this workbook: the outer loop would go on with that sheet's cells.
    if (int rc = freexl_select_active_worksheet(h_, static_cast<unsigned short>(index)); rc != FREEXL_OK) {
      throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
    }
    unsigned rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(h_, &rows, &cols); rc != FREEXL_OK) {
      throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
    }
    // Rows are built to the sheet's full width and RowGaps trims them: with five columns and
    // values in A and C only, the sink gets three cells. Blank rows still held back when the loop
    // ends are dropped with it.
    RowGaps gaps(sink);
    for (unsigned r = 0; r < rows; ++r) {
      std::vector<Cell> row;
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v{};
        // One unreadable cell ends the whole read with an exception; rows the sink has already
        // received are not taken back.
        if (int rc = freexl_get_cell_value(h_, r, c, &v); rc != FREEXL_OK) {
          throw IoError("Cannot read worksheet " + sheet + ": " + freexl_error_text(rc));
        }
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = Cell::Integer;
            cell.integer = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE: {
            // BIFF holds a whole number past 30 bits as a double: it is the
            // integer the sheet shows (a table text got "5551234567.0"),
            // while it is below 2^53, where every double is the one integer.
            const double d = v.value.double_value;
            // A NaN fails the first test and an infinity the second, so both stay Real, and the
            // cast only sees values that fit 64 bits. 5551234567.0 becomes an Integer; 2.5 and
            // 2^53 itself stay Real.
            if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
              cell.kind = Cell::Integer;
              cell.integer = static_cast<std::int64_t>(d);
            } else {
              cell.kind = Cell::Real;
              cell.real = d;
            }
            break;
          }
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = Cell::Text;
            // A std::string cannot be made from a null pointer. The cell stays a Text even with no
            // characters, so RowGaps, which looks at the kind alone, does not count it as empty.
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            cell.kind = Cell::Date;
            // freexl delivers dates as finished text, so serial_to_iso plays no part here.
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          // Any other type leaves the cell Empty. It is still added to the row, so the cells after
          // it keep their columns.
          default:
            break;
        }
        row.push_back(std::move(cell));
      }
      // False is the sink's wish to stop, not an error, so the read ends without an exception.
      if (!gaps.row(row)) return;
    }
  }

 private:
  const void* h_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook> open_xls(const std::string& path) { return std::make_unique<XlsWorkbook>(path); }

}  // namespace tw::io

// The C linkage keeps the name unmangled, as open_workbook looks it up by the string
// "tarnwick_workbook_open". `out` is assigned only once a reader is fully built; on a throw it
// keeps what it held.
extern "C" void tarnwick_workbook_open(const std::string& path, const std::string& ext,
                                       std::unique_ptr<tw::io::Workbook>& out) {
  if (ext == "xls") {
    out = tw::io::open_xls(path);
  } else if (ext == "xlsx") {
    out = tw::io::open_xlsx(path);
  } else if (ext == "ods") {
    out = tw::io::open_ods(path);
  } else {
    throw tw::io::IoError("Unsupported file format");
  }
}
