// The table-definition queries; see catalog_sql.hpp.
#include "db/sqlserver/catalog_sql.hpp"

#include "db/sqlserver/literals.hpp"

namespace tw::sqlserver {

// Both queries turn a quoted table name into an object id on the server and read the sys catalog
// views by that id, so an unknown name gives no rows. The name lands inside an N'...' literal,
// hence `escape_quotes`. Lengths are stored in bytes: nvarchar(50) has 100 and is halved, while -1
// (MAX) is tested first to stay whole.
std::string definition_columns_query(std::string_view qualified) {
  return R"(
SELECT
    c.name AS column_name,
    t.name AS data_type,
    c.is_nullable,
    c.is_identity,
    CASE WHEN c.max_length = -1 THEN -1
         WHEN t.name IN ('nvarchar','nchar') THEN c.max_length / 2
         ELSE c.max_length END AS char_length,
    CAST(c.precision AS INT) AS precision,
    CAST(c.scale AS INT) AS scale,
    dc.definition AS default_value
FROM sys.columns c
JOIN sys.types t ON c.user_type_id = t.user_type_id
LEFT JOIN sys.default_constraints dc ON c.default_object_id = dc.object_id
WHERE c.object_id = OBJECT_ID(N')" +
         escape_quotes(qualified) + R"(')
ORDER BY c.column_id
)";
}

// Finds the index behind the PK constraint, then its columns; a table without a primary key yields
// no rows.
std::string definition_keys_query(std::string_view qualified) {
  return R"(
SELECT c.name
FROM sys.key_constraints k
JOIN sys.index_columns ic ON k.parent_object_id = ic.object_id AND k.unique_index_id = ic.index_id
JOIN sys.columns c ON ic.object_id = c.object_id AND ic.column_id = c.column_id
WHERE k.type = 'PK' AND k.parent_object_id = OBJECT_ID(N')" +
         escape_quotes(qualified) + R"(')
)";
}

}  // namespace tw::sqlserver
