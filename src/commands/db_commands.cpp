// Registration of the database commands; the handlers live in one file per
// concern: query_commands.cpp (run and cancel), catalog_commands.cpp
// (object tree, listings, row edits), structure_commands.cpp (tables,
// routines, views).
#include "commands/db_commands.hpp"

#include "commands/db_command_frame.hpp"

namespace tw {

void register_db_commands(Dispatcher& d) {
  db_commands::register_query_commands(d);
  db_commands::register_catalog_commands(d);
  db_commands::register_structure_commands(d);
}

}  // namespace tw
