# Benchmark drivers: small executables that run one back-end path on its own
# so that bench/*.sh can time it against a reference tool.
add_executable(tarnwick-bench-sqlite ${CMAKE_SOURCE_DIR}/bench/sqlite_bench.cpp)
target_link_libraries(tarnwick-bench-sqlite PRIVATE tarnwick_core)
