// The primary-key hook; see key_lookup.hpp.
#include "db/common/key_lookup.hpp"

#include "db/common/db_error.hpp"

namespace tw::db {

std::vector<std::string> primary_keys_of(const std::optional<std::string>& table, const PrimaryKeyLookup& lookup) {
  if (!table || !lookup) return {};
  try {
    return lookup(*table);
  } catch (const DbError&) {
    return {};  // an unknown table simply has no key to offer
  }
}

}  // namespace tw::db
