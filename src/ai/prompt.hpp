// The text work of the AI assistant: narrowing a schema to the tab's
// database and schema, the exclusion patterns, the schema context that
// describes tables and views to a model, the system and user prompts with
// their dialect rules, the cleaning of a model's answer into one SQL text,
// and the token estimate used when a provider reports no counts. Plain
// functions: no input or output, and no shared state but the driver
// registry's constant facts of each kind (`kind_name`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/connection.hpp"
#include "models/schema_object.hpp"

namespace tw::ai {

//! The fixed English name of a connection kind ("MySQL", "SQLite", …), as
//! the kind's facts give it (db/engine_facts.hpp); the prompts name the
//! dialect with it and the dialect rules are chosen by it.
std::string_view kind_name(DbType type);

//! Keeps, in order, the objects whose `catalog` is present and equal to
//! `database` byte for byte.
void filter_objects_by_catalog(std::vector<DbObject>& objects, std::string_view database);

//! Keeps, in order, the objects whose `schema` is present and equal to
//! `schema` byte for byte.
void filter_objects_by_schema(std::vector<DbObject>& objects, std::string_view schema);

//! The patterns of the setting text: split at "," and line feeds, each
//! part trimmed, empty parts dropped.
std::vector<std::string> split_exclude_patterns(std::string_view text);

//! True when one of `patterns` names `name` (compared lower-cased): "x*"
//! is a prefix, "*x" a suffix, anything else a part of the name.
bool matches_exclude_pattern(std::string_view name, const std::vector<std::string>& patterns);

//! The tables and views (object type exactly "table" or "view") that no
//! pattern names, in their order.
std::vector<DbObject> filter_objects_for_ai(std::vector<DbObject> objects, const std::vector<std::string>& patterns);

//! One "name:type" text per column, with " [PK]" or " [FK]" guessed from
//! the name; `object_lower` is the lower-cased name of the object.
std::vector<std::string> describe_columns(const std::vector<ColumnInfo>& columns, std::string_view object_lower);

//! One line per object: "name: (columns)" with " -- description" when it
//! has one; the empty text for no objects.
std::string build_schema_context(const std::vector<DbObject>& objects);

//! The system prompt and the user prompt of one question.
struct Prompts {
  std::string system;
  std::string user;
};

//! The prompts for kind `kind`, schema context `schema_context` and the
//! question `question` (both used unchanged).
Prompts build_prompts(std::string_view kind, std::string_view schema_context, std::string_view question);

//! The SQL of a model's answer: the body of the first fenced block whose
//! language word names SQL, else of the first fenced block, else the whole
//! answer; trimmed. The opener line of a block (three backticks and any
//! language word) is dropped whole; a block left open runs to the end.
std::string clean_sql_response(std::string_view answer);

//! True when `sql` begins (after comments and opening parentheses) with a
//! statement keyword; answers without SQL are refused with it.
bool looks_like_sql(std::string_view sql);

//! The estimate used when a provider reports no count: ceil(code points
//! / 4), saturated to 32 bits.
std::uint32_t estimate_tokens(std::string_view text);

//! `text` lower-cased by the full Unicode mapping; input that is not valid
//! UTF-8 is lower-cased in ASCII only.
std::string lower_text(std::string_view text);

}  // namespace tw::ai
