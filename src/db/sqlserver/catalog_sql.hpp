// The catalog queries of the SQL Server driver, in one place so the test
// server's script and the driver cannot drift apart.
#pragma once

#include <string>
#include <string_view>

namespace tw::sqlserver {

//! The table listing (columns Name, Schema, Type).
inline constexpr std::string_view kTableListQuery = R"(
SELECT 
    TABLE_NAME as Name, 
    TABLE_SCHEMA as [Schema],
    TABLE_TYPE as Type
FROM INFORMATION_SCHEMA.TABLES 
ORDER BY TABLE_NAME
)";

//! The routine listing (Name, Type, Return Type, Schema, Created, Modified).
inline constexpr std::string_view kRoutineListQuery = R"(
SELECT 
    ROUTINE_NAME as Name,
    ROUTINE_TYPE as Type,
    DATA_TYPE as [Return Type],
    ROUTINE_SCHEMA as [Schema],
    CREATED as Created,
    LAST_ALTERED as Modified
FROM INFORMATION_SCHEMA.ROUTINES
ORDER BY ROUTINE_NAME
)";

//! The object tree's tables and views.
inline constexpr std::string_view kObjectTablesQuery = R"(
SELECT 
    TABLE_CATALOG as catalog,
    TABLE_SCHEMA as [schema],
    TABLE_NAME as name,
    CASE WHEN TABLE_TYPE = 'BASE TABLE' THEN 'table' ELSE 'view' END as object_type,
    (SELECT TOP 1 CAST(value AS NVARCHAR(MAX)) FROM sys.extended_properties WHERE major_id = OBJECT_ID(QUOTENAME(TABLE_SCHEMA) + '.' + QUOTENAME(TABLE_NAME)) AND minor_id = 0 AND name = 'MS_Description') as description
FROM INFORMATION_SCHEMA.TABLES
  )";

//! The object tree's procedures and functions.
inline constexpr std::string_view kObjectRoutinesQuery = R"(
SELECT 
    ROUTINE_CATALOG as catalog,
    ROUTINE_SCHEMA as [schema],
    ROUTINE_NAME as name,
    LOWER(ROUTINE_TYPE) as object_type,
    (SELECT TOP 1 CAST(value AS NVARCHAR(MAX)) FROM sys.extended_properties WHERE major_id = OBJECT_ID(QUOTENAME(ROUTINE_SCHEMA) + '.' + QUOTENAME(ROUTINE_NAME)) AND minor_id = 0 AND name = 'MS_Description') as description
FROM INFORMATION_SCHEMA.ROUTINES
  )";

//! The object tree's columns, grouped by table, in column order.
inline constexpr std::string_view kObjectColumnsQuery = R"(
SELECT TABLE_SCHEMA as table_schema, TABLE_NAME as table_name, COLUMN_NAME as column_name, DATA_TYPE as data_type
FROM INFORMATION_SCHEMA.COLUMNS
ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION
  )";

//! The primary-key columns of table @p1 in schema @p2.
inline constexpr std::string_view kPrimaryKeysQuery = R"(
SELECT COLUMN_NAME
FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE
WHERE OBJECTPROPERTY(OBJECT_ID(QUOTENAME(CONSTRAINT_SCHEMA) + '.' + QUOTENAME(CONSTRAINT_NAME)), 'IsPrimaryKey') = 1
AND TABLE_NAME = @p1 AND TABLE_SCHEMA = @p2
  )";

//! The column names of table @p1 in schema @p2, in column order.
inline constexpr std::string_view kColumnNamesQuery = R"(
SELECT COLUMN_NAME
FROM INFORMATION_SCHEMA.COLUMNS
WHERE TABLE_NAME = @p1 AND TABLE_SCHEMA = @p2
ORDER BY ORDINAL_POSITION
  )";

//! The columns of the table `qualified` ("[schema].[table]") names, for
//! the table editor; precision and scale as int.
std::string definition_columns_query(std::string_view qualified);

//! The primary-key column names of the table `qualified` names.
std::string definition_keys_query(std::string_view qualified);

}  // namespace tw::sqlserver
