# Import and export read CSV (libcsv), xls (freexl), xlsx and ods (libzip +
# pugixml) and write xlsx (libxlsxwriter); their sources under src/io are
# part of tarnwick_core, except the workbook readers and writer: loading
# freexl, libzip and pugixml costs a start-up nothing else needs, so the
# three readers are a module of their own, tarnwick-workbook.so, opened on
# the first workbook read; the writer on libxlsxwriter (and its minizip) is
# another, tarnwick-excel.so, opened on the first Excel export, so neither
# an export loads the readers nor an import the writer.
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
find_path(LIBCSV_INCLUDE_DIR csv.h REQUIRED)
# Linked in whole: a library of a few kilobytes costs a start-up more to map
# and relocate than its code does to carry.
find_library(LIBCSV_ARCHIVE NAMES libcsv.a csv REQUIRED)
target_include_directories(tarnwick_core PUBLIC ${LIBCSV_INCLUDE_DIR})
target_link_libraries(tarnwick_core PUBLIC ${LIBCSV_ARCHIVE})
tarnwick_module(workbook
  SOURCES ${CMAKE_SOURCE_DIR}/src/io/xls_reader.cpp ${CMAKE_SOURCE_DIR}/src/io/xlsx_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/io/ods_reader.cpp
  LIBRARIES PkgConfig::FREEXL PkgConfig::LIBZIP PkgConfig::PUGIXML
  INCLUDES ${FREEXL_INCLUDE_DIRS} ${LIBZIP_INCLUDE_DIRS} ${PUGIXML_INCLUDE_DIRS})
tarnwick_module(excel SOURCES ${CMAKE_SOURCE_DIR}/src/io/xlsx_writer.cpp LIBRARIES PkgConfig::XLSXWRITER
  INCLUDES ${XLSXWRITER_INCLUDE_DIRS})

# The import and export benchmark driver (bench/import_csv.sh, bench/export_csv.sh).
add_executable(tarnwick-bench-io ${CMAKE_SOURCE_DIR}/bench/io_bench.cpp)
target_link_libraries(tarnwick-bench-io PRIVATE tarnwick_core)
# It opens the PostgreSQL and MySQL drivers, which are modules.
tarnwick_program(tarnwick-bench-io)
