# tarnwick-bridge: the loopback test bridge (not the product). Serves the
# embedded front end and the command/event bridge over HTTP on 127.0.0.1 so
# headless Chromium can drive the real front end against the real back end.
pkg_check_modules(TW_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Its connection handling, admission rule and event streams are a library of
# their own, so the tests exercise them in-process.
add_library(tarnwick_bridge_core STATIC
  ${CMAKE_SOURCE_DIR}/tools/bridge/bounded_server.cpp
  ${CMAKE_SOURCE_DIR}/tools/bridge/event_hub.cpp
  ${CMAKE_SOURCE_DIR}/tools/bridge/request_guard.cpp)
target_include_directories(tarnwick_bridge_core PUBLIC ${CMAKE_SOURCE_DIR}/tools/bridge)
target_link_libraries(tarnwick_bridge_core PUBLIC PkgConfig::TW_HTTPLIB OpenSSL::Crypto Threads::Threads)
tarnwick_unity_by_folder(tarnwick_bridge_core)

add_executable(tarnwick-bridge ${CMAKE_SOURCE_DIR}/tools/bridge/main.cpp)
target_link_libraries(tarnwick-bridge PRIVATE tarnwick_bridge_core tarnwick_shell_core tarnwick_core)
tarnwick_program(tarnwick-bridge)

# The test binary is defined after the fragments; link it once it exists.
function(tw_bridge_link_tests)
  if(TARGET tarnwick_tests)
    target_link_libraries(tarnwick_tests PRIVATE tarnwick_bridge_core)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_bridge_link_tests)
