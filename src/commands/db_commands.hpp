// The database commands: running and cancelling queries, the object tree,
// table and routine listings, row edits, table structure, routines and
// views. Each forwards to one operation of the connection's driver.
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers the sixteen database commands on `d`: `execute_query`,
//! `cancel_query`, `get_objects`, `get_table_list`, `get_routine_list`,
//! `get_table_definition`, `get_table_indexes`, `insert_row`, `update_row`,
//! `create_table`, `alter_table`, `generate_table_sql`,
//! `get_routine_definition`, `save_routine`, `get_view_definition`,
//! `save_view`.
void register_db_commands(Dispatcher& d);

}  // namespace tw
