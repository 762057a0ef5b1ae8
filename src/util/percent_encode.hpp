// Percent-encoding of one component of an address or a connection string.
#pragma once

#include <string>
#include <string_view>

namespace tw {

//! Every byte but the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~)
//! as "%" and two upper-case hex digits, so the text stays one component
//! (a query value, a path segment, a user or password) whatever it holds.
std::string percent_encode(std::string_view text);

}  // namespace tw
