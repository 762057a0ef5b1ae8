# The MongoDB driver (src/db/mongo) links libmongoc and libbson (Debian's
# libmongoc-dev). Loading libmongoc maps and initialises a dozen libraries
# (its SASL plugins among them) before `main`, so the driver is a module of
# its own, tarnwick-mongo.so beside the programs, opened on the first MongoDB
# connection; the test program links the driver in.
# The client's include folders are the driver's own (not passed on to its
# users), so a source compiled with them can still be batched with its
# folder.
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
file(GLOB TARNWICK_MONGO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/mongo/*.cpp)

# The driver's objects, compiled once for the module and the tests. Linking
# the core here only lends its include folders, definitions and options.
add_library(tarnwick_mongo_objects OBJECT ${TARNWICK_MONGO_SOURCES})
set_target_properties(tarnwick_mongo_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tarnwick_mongo_objects PRIVATE tarnwick_core)
target_include_directories(tarnwick_mongo_objects SYSTEM PRIVATE ${MONGOC_INCLUDE_DIRS})
tarnwick_unity_by_folder(tarnwick_mongo_objects)

# The module takes the core's symbols from the program that opens it.
add_library(tarnwick-mongo MODULE $<TARGET_OBJECTS:tarnwick_mongo_objects>)
set_target_properties(tarnwick-mongo PROPERTIES PREFIX "" OUTPUT_NAME tarnwick-mongo)
target_link_libraries(tarnwick-mongo PRIVATE PkgConfig::MONGOC spdlog::spdlog Threads::Threads)

function(tw_mongo_link)
  foreach(program ${TARNWICK_PROGRAMS})
    add_dependencies(${program} tarnwick-mongo)
  endforeach()
  if(TARGET tarnwick_tests)
    target_sources(tarnwick_tests PRIVATE $<TARGET_OBJECTS:tarnwick_mongo_objects>
      ${CMAKE_SOURCE_DIR}/tests/db/mongo/mongo_support.cpp)
    target_link_libraries(tarnwick_tests PRIVATE PkgConfig::MONGOC)
    target_include_directories(tarnwick_tests SYSTEM PRIVATE ${MONGOC_INCLUDE_DIRS})
  endif()
endfunction()
# Runs once the programs and the tests folder have been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_mongo_link)
