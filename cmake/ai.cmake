# The AI assistant reaches Ollama and the cloud language-model services over
# HTTP(S) with libcurl; its sources under src/ai are part of tarnwick_core.
pkg_check_modules(TW_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tarnwick_core PUBLIC PkgConfig::TW_CURL)
