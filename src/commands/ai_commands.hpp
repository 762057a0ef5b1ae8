// The AI assistant's commands: generate_ai_sql, cancel_ai_generation,
// list_local_models, open_models_directory, test_ollama_connection.
#pragma once

#include "app/dispatcher.hpp"

namespace tw {

//! Registers the five AI commands with `d`.
void register_ai_commands(Dispatcher& d);

}  // namespace tw
