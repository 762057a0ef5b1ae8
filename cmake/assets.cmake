# The embedded front end: at build time tarnwick-pack-assets compresses every
# file of the built front end (frontend/dist, or the stand-in page in
# frontend-stub/ while the front end is not built) with brotli and writes an
# assembler file that pulls the blobs into .rodata plus the C++ lookup table.
# The result is the static library tarnwick_assets (GTK-free, so tests and the
# loopback bridge link it too).
enable_language(ASM)
pkg_check_modules(TW_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(tarnwick-pack-assets ${CMAKE_SOURCE_DIR}/tools/assets/pack_assets.cpp)
target_link_libraries(tarnwick-pack-assets PRIVATE PkgConfig::TW_BROTLI OpenSSL::Crypto Threads::Threads)

set(TW_FRONTEND_DIST ${CMAKE_SOURCE_DIR}/frontend/dist)
set(TW_FRONTEND_STUB ${CMAKE_SOURCE_DIR}/frontend-stub)
# Both globs are re-checked on every build, so a front end that appears (or
# is rebuilt with new file names) after configuring is picked up.
file(GLOB_RECURSE TW_FRONTEND_DIST_FILES CONFIGURE_DEPENDS ${TW_FRONTEND_DIST}/*)
file(GLOB_RECURSE TW_FRONTEND_STUB_FILES CONFIGURE_DEPENDS ${TW_FRONTEND_STUB}/*)
if(EXISTS ${TW_FRONTEND_DIST}/index.html)
  set(TW_FRONTEND_INPUT ${TW_FRONTEND_DIST})
  set(TW_FRONTEND_FILES ${TW_FRONTEND_DIST_FILES})
else()
  set(TW_FRONTEND_INPUT ${TW_FRONTEND_STUB})
  set(TW_FRONTEND_FILES ${TW_FRONTEND_STUB_FILES})
endif()
message(STATUS "Embedded front end: ${TW_FRONTEND_INPUT}")

set(TW_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/assets)
add_custom_command(
  OUTPUT ${TW_ASSETS_OUT}/assets_blob.S ${TW_ASSETS_OUT}/assets_table.cpp
  COMMAND tarnwick-pack-assets ${TW_FRONTEND_INPUT} ${TW_ASSETS_OUT}
  DEPENDS tarnwick-pack-assets ${TW_FRONTEND_FILES}
  COMMENT "Packing the front end from ${TW_FRONTEND_INPUT}"
  VERBATIM)

add_library(tarnwick_assets STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp
  ${TW_ASSETS_OUT}/assets_table.cpp
  ${TW_ASSETS_OUT}/assets_blob.S)
target_include_directories(tarnwick_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarnwick_assets PUBLIC PkgConfig::TW_BROTLI)
