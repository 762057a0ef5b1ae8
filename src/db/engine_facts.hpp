// What the program knows of a database kind without a connection of it.
//
// Each driver folder states its kind's facts once, in its facts.hpp, and
// hands them to the driver registry with its opener (its register.hpp).
// Whatever names a kind, writes its SQL or picks its port asks these facts
// (`DriverRegistry::facts`), never a table of kinds of its own, so a new
// kind is its folder and not a case added to every such table. The facts
// are plain constants of the core: reading them loads no driver module.
//
// The front end's table of kinds (frontend/src/engines.ts) states the same
// facts in its own terms; EngineFactsTest keeps a list of these facts
// beside that table (frontend/tests/unit/engineFacts.json), and the front
// end's engines test compares the two.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/common/dialect.hpp"
#include "models/connection.hpp"

namespace tw {

//! The facts of one kind. A plain constant: immutable, any thread.
struct EngineFacts {
  DbType kind = DbType::MySQL;
  //! The kind's name as the user reads it ("SQL Server"), in the texts
  //! that name the kind.
  std::string_view label{};
  //! The fixed English kind name the AI assistant's prompts name the
  //! dialect with, and choose its rules by ("SQLServer").
  std::string_view prompt_name{};
  //! The port a connection opens when its record gives 0; 0 for a kind
  //! that has no port (a file).
  std::uint16_t default_port = 0;
  //! How the kind's SQL writes names, parameters and literals; null for a
  //! kind that speaks no SQL.
  const db::Dialect* dialect = nullptr;
  //! The characters that open a quoted name the server reads as a name,
  //! among "`", "\"" and "[" (the dialect's own is one of them); empty for
  //! a kind that speaks no SQL.
  std::string_view name_quotes{};
  //! The columns the kind's table listing (`get_table_list`) answers, in
  //! order.
  std::span<const std::string_view> table_list{};
};

}  // namespace tw
