# The MongoDB driver (src/db/mongo) links libmongoc and libbson (Debian's
# libmongoc-dev). Loading libmongoc maps and initialises a dozen libraries
# (its SASL plugins among them) before `main`, so the driver is a module of
# its own, tarnwick-mongo.so, opened on the first MongoDB connection.
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
file(GLOB TARNWICK_MONGO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/mongo/*.cpp)
tarnwick_module(mongo SOURCES ${TARNWICK_MONGO_SOURCES} LIBRARIES PkgConfig::MONGOC OpenSSL::Crypto
  INCLUDES ${MONGOC_INCLUDE_DIRS})

function(tw_mongo_test_support)
  if(TARGET tarnwick_tests)
    target_sources(tarnwick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/db/mongo/mongo_support.cpp)
  endif()
endfunction()
# Runs once the tests folder has been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_mongo_test_support)
