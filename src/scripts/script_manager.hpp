// ScriptManager: the saved SQL scripts. It keeps no state of its own; the
// script files live in the data folder's `scripts` folder.
#pragma once

namespace tw {

struct ScriptManager {};

}  // namespace tw
