// The primary key a result offers the grid for editing.
//
// Only rows that come from one known table can be edited; their result
// names that table's primary-key columns. Each driver knows how to ask its
// catalog for them (on the connection that ran the statement, so a
// temporary table's key is found too); this hook holds the rule around the
// question that is the same for every driver.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::db {

//! Blocking. Answers the primary-key columns of `table`, in key order.
//! May throw `DbError` (an unknown or unreadable table).
using PrimaryKeyLookup = std::function<std::vector<std::string>(const std::string& table)>;

//! The `primaryKeys` of a result whose rows come from `table`: none when
//! there is no one table, else the lookup's answer; a lookup that throws
//! `DbError` answers none (the result is then simply not editable).
std::vector<std::string> primary_keys_of(const std::optional<std::string>& table, const PrimaryKeyLookup& lookup);

}  // namespace tw::db
