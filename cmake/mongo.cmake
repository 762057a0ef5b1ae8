# The MongoDB driver links libmongoc and libbson (Debian's libmongoc-dev);
# its sources under src/db/mongo are part of tarnwick_core.
# The client's include folders are the library's own (not passed on to its
# users), so a source compiled with them can still be batched with its
# folder.
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
target_include_directories(tarnwick_core SYSTEM PRIVATE ${MONGOC_INCLUDE_DIRS})
target_link_libraries(tarnwick_core PUBLIC $<LINK_ONLY:PkgConfig::MONGOC>)

function(tw_mongo_test_includes)
  if(TARGET tarnwick_tests)
    target_sources(tarnwick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/db/mongo/mongo_support.cpp)
    target_include_directories(tarnwick_tests SYSTEM PRIVATE ${MONGOC_INCLUDE_DIRS})
  endif()
endfunction()
# Runs once the tests folder has been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_mongo_test_includes)
