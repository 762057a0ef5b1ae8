# The desktop shell. Its toolkit-free half (application context, access
# tables, plugin commands, page-side bridge script) is the static library
# tarnwick_shell_core, shared with the loopback bridge and the tests; the
# GTK 3 + WebKitGTK 4.1 half is compiled into the tarnwick executable alone,
# so tarnwick_core never depends on GTK.
pkg_check_modules(TW_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

add_library(tarnwick_shell_core STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/access.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/context.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/plugins.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/bridge_script.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/page_json.cpp)
target_link_libraries(tarnwick_shell_core PUBLIC tarnwick_assets tarnwick_core nlohmann_json::nlohmann_json)

target_sources(tarnwick PRIVATE
  ${CMAKE_SOURCE_DIR}/src/shell/gtk_shell.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk_selftest.cpp)
target_link_libraries(tarnwick PRIVATE tarnwick_shell_core PkgConfig::TW_WEBKIT)
tarnwick_unity_by_folder(tarnwick_shell_core)
tarnwick_unity_by_folder(tarnwick)

# The test binary is defined after the fragments; link it once it exists.
function(tw_shell_link_tests)
  if(TARGET tarnwick_tests)
    target_link_libraries(tarnwick_tests PRIVATE tarnwick_shell_core)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_shell_link_tests)
