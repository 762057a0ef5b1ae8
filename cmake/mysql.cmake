# The MySQL and MariaDB driver (src/db/mysql) links MariaDB Connector/C
# (Debian's libmariadb-dev). Loading it costs a start-up nothing else needs,
# so the driver is a module of its own, tarnwick-mysql.so, opened on the
# first MySQL connection.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
file(GLOB TARNWICK_MYSQL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/mysql/*.cpp)
tarnwick_module(mysql SOURCES ${TARNWICK_MYSQL_SOURCES} LIBRARIES PkgConfig::MARIADB INCLUDES ${MARIADB_INCLUDE_DIRS})
