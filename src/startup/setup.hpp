// Start-up, the program's composition root: the one-time setup that creates
// and registers the managers, and the table of command handlers. Only this
// layer knows every part; the ground layer below it (src/app: the
// application object, the dispatcher, the runtime, logging and texts) knows
// none of the commands, drivers or stores.
#pragma once

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "util/error.hpp"

namespace tw {

//! The dispatcher with every command that this build has registered.
//! Built on first use; never changes afterwards.
const Dispatcher& command_dispatcher();

//! Blocking. Runs the setup steps in order on `app`: settings manager, PATH
//! extended with `oracleLibDir`, the connection, saved-connection, script and
//! AI managers, the schema cache (start-up waits for its store), logging.
//! Throws `FatalError` where start-up cannot go on.
void setup_app(App& app);

}  // namespace tw
