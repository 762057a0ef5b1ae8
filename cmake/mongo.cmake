# The MongoDB driver links libmongoc and libbson (Debian's libmongoc-dev);
# its sources under src/db/mongo are part of tarnwick_core.
#
# Only the files that include the client's headers (the driver's own and
# its tests) get the client's include folders: every other file keeps its
# compile line, so the shared compiler cache keeps serving it.
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
file(GLOB TW_MONGO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/db/mongo/*.cpp)
set_source_files_properties(${TW_MONGO_SOURCES} PROPERTIES INCLUDE_DIRECTORIES "${MONGOC_INCLUDE_DIRS}")
target_link_libraries(tarnwick_core PUBLIC $<LINK_ONLY:PkgConfig::MONGOC>)

function(tw_mongo_test_includes)
  if(TARGET tarnwick_tests)
    file(GLOB tw_mongo_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/db/mongo/*.cpp)
    target_sources(tarnwick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/db/mongo/mongo_support.cpp)
    set_source_files_properties(${tw_mongo_tests} DIRECTORY ${CMAKE_SOURCE_DIR}/tests
                                PROPERTIES INCLUDE_DIRECTORIES "${MONGOC_INCLUDE_DIRS}")
  endif()
endfunction()
# Runs once the tests folder has been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_mongo_test_includes)
