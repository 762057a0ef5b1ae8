# The PostgreSQL driver (src/db/postgres) links libpq (Debian's libpq-dev).
# Loading libpq maps and initialises its TLS, Kerberos and LDAP libraries
# before `main`, so the driver is a module of its own, tarnwick-postgres.so,
# opened on the first PostgreSQL connection.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
file(GLOB TARNWICK_POSTGRES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/postgres/*.cpp)
tarnwick_module(postgres SOURCES ${TARNWICK_POSTGRES_SOURCES} LIBRARIES PkgConfig::LIBPQ INCLUDES ${LIBPQ_INCLUDE_DIRS})
