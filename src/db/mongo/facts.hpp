// What the program knows of MongoDB without a connection: the kind's name,
// its port and its collection listing. It speaks no SQL, so it has no
// dialect. Compiled into the core (the driver itself is a module), so
// reading these loads nothing.
#pragma once

#include <string_view>

#include "db/engine_facts.hpp"

namespace tw::mongo {

//! The columns of the collection listing (execute.cpp).
inline constexpr std::string_view kTableListColumns[] = {"Name"};

inline constexpr EngineFacts kFacts{.kind = DbType::MongoDB,
                                    .label = "MongoDB",
                                    .prompt_name = "MongoDB",
                                    .default_port = 27017,
                                    .table_list = kTableListColumns};

}  // namespace tw::mongo
