# Import and export read CSV (libcsv), xls (freexl), xlsx and ods (libzip +
# pugixml) and write xlsx (libxlsxwriter); their sources under src/io are
# part of tarnwick_core.
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
find_path(LIBCSV_INCLUDE_DIR csv.h REQUIRED)
find_library(LIBCSV_LIBRARY csv REQUIRED)
target_include_directories(tarnwick_core PUBLIC ${LIBCSV_INCLUDE_DIR})
target_link_libraries(tarnwick_core PUBLIC
  PkgConfig::FREEXL PkgConfig::LIBZIP PkgConfig::PUGIXML PkgConfig::XLSXWRITER ${LIBCSV_LIBRARY})

# The import and export benchmark driver (bench/import_csv.sh, bench/export_csv.sh).
add_executable(tarnwick-bench-io ${CMAKE_SOURCE_DIR}/bench/io_bench.cpp)
target_link_libraries(tarnwick-bench-io PRIVATE tarnwick_core)
# It opens the PostgreSQL and MySQL drivers, which are modules.
tarnwick_program(tarnwick-bench-io)
