// The import and export commands: their windows, the file preview, the
// import runs with their progress events, the export and its stash.
#pragma once

#include <string>
#include <string_view>

#include "app/dispatcher.hpp"

namespace tw {

//! Registers `open_import`, `open_export`, `open_export_multi`,
//! `get_file_preview`, `perform_import`, `perform_multi_import`,
//! `perform_export`, `set_export_data` and `get_stashed_export_info`.
void register_io_commands(Dispatcher& d);

//! The event an open export window receives when another export is asked
//! for while it is open: {"url": the address it would have opened}.
inline constexpr const char* kExportSourceEvent = "export-source";

}  // namespace tw
