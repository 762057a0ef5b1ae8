// The Excel export's workbook writer on libxlsxwriter, in the Excel module
// (see xlsx_writer.hpp). Constant-memory mode writes each row out as it
// comes instead of keeping the sheet.
#include "io/xlsx_writer.hpp"

#include <xlsxwriter.h>

#include <charconv>

#include "io/io_error.hpp"

namespace tw::io {
namespace {

void check_cell(lxw_error e) {
  if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) {
    throw IoError("Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
  }
  if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) throw IoError("String exceeds Excel's limit of 32,767 characters.");
  if (e != LXW_NO_ERROR) throw IoError(lxw_strerror(e));
}

double number_of(std::string_view raw) {
  double d = 0;
  std::from_chars(raw.data(), raw.data() + raw.size(), d);
  return d;
}

class LxwWriter final : public XlsxWriter {
 public:
  explicit LxwWriter(lxw_workbook* wb) : wb_(wb) {}
  LxwWriter(const LxwWriter&) = delete;
  LxwWriter& operator=(const LxwWriter&) = delete;

  ~LxwWriter() override {
    // Nothing may reach the target of an export that failed: the writer
    // still closes (and so writes) its file, which is the temporary one.
    if (wb_) workbook_close(wb_);
  }

  void* add_worksheet(const std::optional<std::string>& name) override {
    if (name) {
      lxw_error e = workbook_validate_sheet_name(wb_, name->c_str());
      if (e != LXW_NO_ERROR) {
        std::string text = lxw_strerror(e);
        if (e == LXW_ERROR_SHEETNAME_ALREADY_USED) {
          text = "Worksheet name '" + *name + "' has already been used in this workbook.";
        } else if (e == LXW_ERROR_SHEETNAME_START_END_APOSTROPHE) {
          text = "Worksheet name '" + *name + "' cannot start or end with an apostrophe.";
        } else if (name->empty()) {
          text = "Worksheet name '' cannot be blank.";
        }
        throw IoError(text);
      }
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name ? name->c_str() : nullptr);
    if (!ws) throw IoError("Cannot add a worksheet to the workbook");
    return ws;
  }

  void write_header(void* sheet, const std::vector<std::string>& columns,
                    const std::vector<std::size_t>& positions) override {
    auto* ws = static_cast<lxw_worksheet*>(sheet);
    if (positions.size() > 16384) check_cell(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      check_cell(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), columns[positions[i]].c_str(), nullptr));
    }
  }

  void write_rows(void* sheet, RowCells& cells, const json::RawJsonArray& rows,
                  const std::vector<std::size_t>& positions, std::uint32_t& row, std::string& scratch) override {
    auto* ws = static_cast<lxw_worksheet*>(sheet);
    std::string text;
    cells.for_each(rows, [&] {
      if (row >= 1048575) check_cell(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
      lxw_row_t r = ++row;
      if (!cells.is_object()) return;
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const CellText& v = cells.cell(positions[i]);
        auto col = static_cast<lxw_col_t>(i);
        switch (v.kind) {
          case CellText::Absent:
          case CellText::Null:
            break;
          case CellText::Boolean:
            check_cell(worksheet_write_boolean(ws, r, col, v.is_true(), nullptr));
            break;
          case CellText::Number:
            check_cell(worksheet_write_number(ws, r, col, number_of(v.raw), nullptr));
            break;
          default: {
            text.assign(v.text(scratch));
            if (text.size() > 32767 * 4) check_cell(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
            check_cell(worksheet_write_string(ws, r, col, text.c_str(), nullptr));
          }
        }
      }
    });
  }

  void save() override {
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) throw IoError(std::string("Cannot save the workbook: ") + lxw_strerror(e));
  }

 private:
  lxw_workbook* wb_;
};

}  // namespace
}  // namespace tw::io

extern "C" void tarnwick_excel_open(const std::string& path, std::unique_ptr<tw::io::XlsxWriter>& out) {
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  if (wb) out = std::make_unique<tw::io::LxwWriter>(wb);
}
