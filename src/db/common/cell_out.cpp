// The typed cell's reading of hex digits; see cell_out.hpp.
#include "db/common/cell_out.hpp"

namespace tw::db {
namespace {

// Upper-case digits give -1 too: bytes are shown in lower case, so "AB" read as bytes would come
// out as "ab".
int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void put_hex_bytes(CellOut& o, std::string_view hex) {
  // `hex` must not point into `scratch`, which is overwritten here.
  o.scratch.clear();
  if (hex.size() % 2 == 0) {
    o.scratch.resize(hex.size() / 2);
    std::size_t at = 0;
    for (; at < o.scratch.size(); ++at) {
      int hi = lower_hex_digit(hex[2 * at]), lo = lower_hex_digit(hex[2 * at + 1]);
      if (hi < 0 || lo < 0) break;
      // "4f" gives 4 * 16 + 15 = 79.
      o.scratch[at] = static_cast<char>(hi * 16 + lo);
    }
    // A bad digit leaves `at` short; empty `hex` passes as zero bytes.
    if (at == o.scratch.size()) {
      o.cell.kind = Cell::Bytes;
      o.cell.text = o.scratch;
      return;
    }
  }
  // Replaces any bytes decoded before the bad digit.
  o.scratch.assign("0x");
  o.scratch += hex;
  put_text(o, o.scratch);
}

}  // namespace tw::db
