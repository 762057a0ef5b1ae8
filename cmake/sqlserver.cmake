# The SQL Server driver links FreeTDS db-lib (Debian's freetds-dev), which
# has no pkg-config module; its sources under src/db/sqlserver are part of
# tarnwick_core.
find_path(SYBDB_INCLUDE_DIR sybdb.h REQUIRED)
find_library(SYBDB_LIBRARY sybdb REQUIRED)
target_include_directories(tarnwick_core PUBLIC ${SYBDB_INCLUDE_DIR})
target_link_libraries(tarnwick_core PUBLIC ${SYBDB_LIBRARY})
