# The SQL Server driver (src/db/sqlserver) links FreeTDS db-lib (Debian's
# freetds-dev), which has no pkg-config module. Loading db-lib maps and
# initialises GnuTLS and its half-dozen libraries before `main`, so the
# driver is a module of its own, tarnwick-sqlserver.so, opened on the first
# SQL Server connection.
find_path(SYBDB_INCLUDE_DIR sybdb.h REQUIRED)
find_library(SYBDB_LIBRARY sybdb REQUIRED)
file(GLOB TARNWICK_SQLSERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/sqlserver/*.cpp)
tarnwick_module(sqlserver SOURCES ${TARNWICK_SQLSERVER_SOURCES} LIBRARIES ${SYBDB_LIBRARY}
  INCLUDES ${SYBDB_INCLUDE_DIR})
