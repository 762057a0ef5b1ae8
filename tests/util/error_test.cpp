// A failure passed on keeps its whole text, embedded NULs included, and its
// kind: a text rebuilt from what() ends at the first NUL.
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/mysql/connection.hpp"
#include "db/postgres/connection.hpp"

namespace tw::test {
namespace {

using namespace std::string_literals;

TEST(ErrorText, APrefixedFailureKeepsItsBytesPastANulAndWhatItCarries) {
  const std::string server = "Table 'a\0b' doesn't exist"s;

  const mysql::MysqlError mine(1146, server);
  const mysql::MysqlError wrapped = with_prefix(mine, "Failed to switch database context to `x`: ");
  EXPECT_EQ(wrapped.message(), "Failed to switch database context to `x`: " + server);
  EXPECT_EQ(wrapped.code, 1146u);

  const postgres::PgError pg(server, "42P01");
  const postgres::PgError pg_wrapped = with_prefix(pg, "Failed to switch schema context to `s`: ");
  EXPECT_EQ(pg_wrapped.message(), "Failed to switch schema context to `s`: " + server);
  EXPECT_EQ(pg_wrapped.sqlstate, "42P01");

  // Caught as the driver's general kind, passed on as that kind.
  const DbError& general = mine;
  const DbError as_db = with_prefix(general, "Failed to drop existing routine: ");
  EXPECT_EQ(as_db.message(), "Failed to drop existing routine: " + server);
}

TEST(ErrorText, AFailureCaughtAsAStandardExceptionGivesItsWholeText) {
  const std::string text = "bad\0value"s;
  try {
    throw DbError(text);
  } catch (const std::exception& e) {
    EXPECT_EQ(message_of(e), text);
  }
  try {
    throw std::runtime_error("foreign");
  } catch (const std::exception& e) {
    EXPECT_EQ(message_of(e), "foreign");
  }
}

}  // namespace
}  // namespace tw::test
