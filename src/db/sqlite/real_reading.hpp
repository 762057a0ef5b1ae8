// Whether SQLite reads a real's digits back as that real. Its reading of a
// decimal text is not always the nearest double (0.891931660095237 is read
// one unit in the last place below it), so a script of INSERTs asks before
// it writes a real's digits as its literal.
#pragma once

#include <string_view>

namespace tw::sqlite {

//! Non-blocking (an in-memory database of the calling thread, opened on its
//! first call). Whether SQLite reads the literal `digits` as `value`; true
//! when it cannot be asked.
bool reads_real(std::string_view digits, double value);

}  // namespace tw::sqlite
