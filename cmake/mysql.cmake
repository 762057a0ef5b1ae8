# The MySQL and MariaDB driver links MariaDB Connector/C (Debian's
# libmariadb-dev); its sources under src/db/mysql are part of tarnwick_core.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
target_link_libraries(tarnwick_core PUBLIC PkgConfig::MARIADB)
