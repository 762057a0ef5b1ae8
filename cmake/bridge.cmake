# tarnwick-bridge: the loopback test bridge (not the product). Serves the
# embedded front end and the command/event bridge over HTTP on 127.0.0.1 so
# headless Chromium can drive the real front end against the real back end.
pkg_check_modules(TW_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(tarnwick-bridge ${CMAKE_SOURCE_DIR}/tools/bridge/main.cpp)
target_link_libraries(tarnwick-bridge PRIVATE tarnwick_shell_core tarnwick_core PkgConfig::TW_HTTPLIB OpenSSL::Crypto)
