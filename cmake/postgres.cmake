# The PostgreSQL driver links libpq (Debian's libpq-dev); its sources under
# src/db/postgres are part of tarnwick_core.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
target_link_libraries(tarnwick_core PUBLIC PkgConfig::LIBPQ)
