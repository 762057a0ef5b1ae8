// PostgreSQL binary cells; see binary_cells.hpp.
#include "db/postgres/binary_cells.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "app/text.hpp"
#include "db/common/float_cell.hpp"
#include "db/common/db_error.hpp"

namespace tw::postgres {
namespace {

constexpr Oid kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
              kBpchar = 1042, kVarchar = 1043;

// The unsigned big-endian integer of `bytes` (network order), which must
// be `Size` long.
template <std::size_t Size>
std::uint64_t big_endian(std::string_view bytes) {
  if (bytes.size() != Size) throw DbError("The server sent a binary value of the wrong size");
  if constexpr (Size == 1) {
    return static_cast<unsigned char>(bytes[0]);
  } else if constexpr (Size == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data(), Size);
    return __builtin_bswap16(v);
  } else if constexpr (Size == 4) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), Size);
    return __builtin_bswap32(v);
  } else {
    static_assert(Size == 8);
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data(), Size);
    return __builtin_bswap64(v);
  }
}

// Room for any float text: 17 digits, a sign, a point, "e-324", or the
// 24 characters of the plainest form ("0.000" and 17 digits, 16 digits and
// their zeros).
constexpr std::size_t kFloatRoom = 48;

// IEEE layouts of float8 and float4: mantissa bits, exponent bits, bias.
template <class F>
struct Layout;
template <>
struct Layout<double> {
  using Bits = std::uint64_t;
  static constexpr int kMantissa = 52, kExponentMask = 0x7ff, kBias = 1075;
};
template <>
struct Layout<float> {
  using Bits = std::uint32_t;
  static constexpr int kMantissa = 23, kExponentMask = 0xff, kBias = 150;
};

// Whether the decimal digits * 10^ten equal odd * 2^two exactly (odd is
// odd and below 2^56), in integers.
bool decimal_equals(std::uint64_t digits, int ten, std::uint64_t odd, int two) {
  const int twos = std::countr_zero(digits);
  std::uint64_t rest = digits >> twos;  // odd
  if (ten >= 0) {
    // rest * 5^ten, which stops being a match once past `odd` (below 2^56,
    // so the product never overflows before).
    for (int i = 0; i < ten; ++i) {
      rest *= 5;
      if (rest > odd) return false;
    }
    return rest == odd && twos + ten == two;
  }
  for (int i = 0; i < -ten; ++i) {
    if (rest % 5 != 0) return false;
    rest /= 5;
  }
  return rest == odd && twos + ten == two;
}

// Whether the decimal digits * 10^ten is a bound of the values that read
// back as `v` (half way to a neighbour). The server's shortest digits are
// the shortest strictly inside those bounds, so such a text gets one digit
// more there, where std::to_chars takes the bound (it reads back as `v` by
// rounding to even).
template <class F>
bool is_rounding_bound(F v, std::uint64_t digits, int ten) {
  using L = Layout<F>;
  const auto bits = std::bit_cast<typename L::Bits>(v);
  const auto field = static_cast<std::uint64_t>(bits) & ((std::uint64_t{1} << L::kMantissa) - 1);
  const auto biased = static_cast<int>((static_cast<std::uint64_t>(bits) >> L::kMantissa) & L::kExponentMask);
  const std::uint64_t mantissa = biased == 0 ? field : field | (std::uint64_t{1} << L::kMantissa);
  const int exp = (biased == 0 ? 1 : biased) - L::kBias;  // v = ±mantissa * 2^exp
  if (decimal_equals(digits, ten, 2 * mantissa + 1, exp - 1)) return true;
  // Below a power of two the neighbour is half as far.
  if (field == 0 && biased > 1) return decimal_equals(digits, ten, 4 * mantissa - 1, exp - 2);
  return mantissa > 0 && decimal_equals(digits, ten, 2 * mantissa - 1, exp - 1);
}

// Writes the server's layout of the shortest digits of a finite `v` into
// `out` (kFloatRoom long) and answers its length: std::to_chars' shortest
// scientific text is already the server's exponent form (one digit before
// the point, a sign and at least two digits in the exponent), but for a
// text on a rounding bound (`is_rounding_bound`), which gets a digit more
// until it lies inside; below `plain_below` (15 for float8, 6 for float4) and from -4 on
// the digits are laid out plain, as the server's own float output writes
// them.
template <class F>
std::size_t float_chars(char* out, F v, int plain_below) {
  char sci[kFloatRoom];
  const char* const begin = sci;
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* e = nullptr;
  int exp = 0;
  // Reads the digits and exponent of the text in `sci`; true when it lies
  // on a rounding bound, when it is written again with one digit more.
  auto on_bound = [&] {
    e = std::find(begin, end, 'e');
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
    std::uint64_t digits = 0;
    int count = 0;
    for (const char* m = begin; m != e; ++m) {
      if (*m >= '0' && *m <= '9') {
        digits = digits * 10 + static_cast<std::uint64_t>(*m - '0');
        ++count;
      }
    }
    if (digits == 0 || !is_rounding_bound(v, digits, exp - (count - 1))) return false;
    end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, count).ptr;
    return true;
  };
  while (on_bound()) {
  }
  if (exp < -4 || exp >= plain_below) {
    std::copy(begin, end, out);
    return static_cast<std::size_t>(end - begin);
  }
  char* o = out;
  const char* m = begin;
  if (*m == '-') *o++ = *m++;
  char digits[24];
  std::size_t n = 0;
  for (; m != e; ++m) {
    if (*m != '.') digits[n++] = *m;
  }
  if (exp < 0) {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exp - 1, '0');
    o = std::copy(digits, digits + n, o);
  } else if (const auto whole = static_cast<std::size_t>(exp) + 1; n <= whole) {
    o = std::copy(digits, digits + n, o);
    o = std::fill_n(o, whole - n, '0');
  } else {
    o = std::copy(digits, digits + whole, o);
    *o++ = '.';
    o = std::copy(digits + whole, digits + n, o);
  }
  return static_cast<std::size_t>(o - out);
}

// A float cell: the digits as the text format reads them, NaN and the
// infinities as the shared rule words them.
template <class Out, class F>
void put_float(Out& out, F v) {
  if (!std::isfinite(v)) {
    db::append_float_cell(out, static_cast<double>(v));
    return;
  }
  char buf[kFloatRoom];
  const std::size_t n = float_chars(buf, v, std::is_same_v<F, float> ? 6 : 15);
  db::open_number(out).append(buf, n);
  db::close_number(out);
}

}  // namespace

bool has_exact_binary_form(Oid type) {
  switch (type) {
    case kBool:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kFloat4:
    case kFloat8:
    case kBpchar:
    case kVarchar:
      return true;
    default:
      return false;
  }
}

bool reads_binary(const PGresult* described) {
  const int n = PQnfields(described);
  for (int i = 0; i < n; ++i) {
    if (!has_exact_binary_form(PQftype(described, i))) return false;
  }
  return n > 0;
}

void append_float8_text(std::string& out, double d) {
  char buf[kFloatRoom];
  out.append(buf, float_chars(buf, d, 15));
}
void append_float4_text(std::string& out, float f) {
  char buf[kFloatRoom];
  out.append(buf, float_chars(buf, f, 6));
}

template <class Out>
void append_binary_cell(Out& out, Oid type, std::string_view bytes) {
  switch (type) {
    case kBool:
      db::put_boolean(out, big_endian<1>(bytes) != 0);
      return;
    case kInt2:
      db::put_i64(out, static_cast<std::int16_t>(big_endian<2>(bytes)));
      return;
    case kInt4:
      db::put_i64(out, static_cast<std::int32_t>(big_endian<4>(bytes)));
      return;
    case kInt8:
      db::put_i64(out, static_cast<std::int64_t>(big_endian<8>(bytes)));
      return;
    case kFloat4:
      put_float(out, std::bit_cast<float>(static_cast<std::uint32_t>(big_endian<4>(bytes))));
      return;
    case kFloat8:
      put_float(out, std::bit_cast<double>(big_endian<8>(bytes)));
      return;
    default:
      break;
  }
  // A text's binary form is its text. One that is no UTF-8 (a SQL_ASCII
  // database) is shown by its bytes, as the text format's reading does.
  if (is_valid_utf8(bytes)) {
    db::put_text(out, bytes);
  } else {
    db::put_bytes(out, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
}

template void append_binary_cell(std::string& out, Oid type, std::string_view bytes);
template void append_binary_cell(db::CellOut& out, Oid type, std::string_view bytes);

namespace {

[[noreturn]] void not_copy_data() { throw DbError("The server sent COPY data that is not of the binary format"); }

// The next `n` bytes of `data` at `at`, which moves past them.
std::string_view take(std::string_view data, std::size_t& at, std::size_t n) {
  if (data.size() - at < n) not_copy_data();
  std::string_view part = data.substr(at, n);
  at += n;
  return part;
}

}  // namespace

void BinaryCopyRows::read(std::string_view message, const std::function<void(CopyFields)>& row) {
  // "PGCOPY\n\377\r\n\0", the flags and the length of an extension area.
  static constexpr std::string_view kSignature{"PGCOPY\n\377\r\n\0", 11};
  std::size_t at = 0;
  if (!header_) {
    if (take(message, at, 11) != kSignature) not_copy_data();
    take(message, at, 4);
    take(message, at, big_endian<4>(take(message, at, 4)));
    header_ = true;
  }
  while (at < message.size()) {
    if (ended_) not_copy_data();
    const auto count = static_cast<std::int16_t>(big_endian<2>(take(message, at, 2)));
    if (count == -1) {
      ended_ = true;
      continue;
    }
    if (static_cast<std::size_t>(count) != fields_.size()) not_copy_data();
    for (auto& field : fields_) {
      const auto length = static_cast<std::int32_t>(big_endian<4>(take(message, at, 4)));
      if (length < 0) {
        field.reset();
      } else {
        field = take(message, at, static_cast<std::size_t>(length));
      }
    }
    row(fields_);
  }
}

}  // namespace tw::postgres
