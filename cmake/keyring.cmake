# The keyring form of the secrets (src/util/keyring.cpp) links libsecret
# (Debian's libsecret-1-dev). Loading libsecret maps and initialises GIO,
# GObject and libgcrypt before `main`, so that code is a module of its own,
# tarnwick-keyring.so, opened the first time a keyring is asked for.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
tarnwick_module(keyring SOURCES ${CMAKE_SOURCE_DIR}/src/util/keyring.cpp LIBRARIES PkgConfig::LIBSECRET
  INCLUDES ${LIBSECRET_INCLUDE_DIRS})
