# The AI assistant reaches Ollama and the cloud language-model services over
# HTTP(S) with libcurl. Loading libcurl maps and initialises a dozen
# libraries before `main`, so the transfers (src/ai/http_curl.cpp) are a
# module of their own, tarnwick-http.so, opened on the first request; the
# rest of src/ai is part of tarnwick_core.
pkg_check_modules(TW_CURL REQUIRED IMPORTED_TARGET libcurl)
tarnwick_module(http SOURCES ${CMAKE_SOURCE_DIR}/src/ai/http_curl.cpp LIBRARIES PkgConfig::TW_CURL
  INCLUDES ${TW_CURL_INCLUDE_DIRS})
