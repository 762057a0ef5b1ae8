# The built-in model (src/ai/builtin/, compiled into tarnwick_core by the
# source glob) needs Oniguruma for the tokenizer's pre-tokenizer regex and
# ICU for its NFC normaliser. Loading them (ICU's data library alone is
# 30 MB) costs every process start, so those two text functions are a
# module of their own, tarnwick-text.so, opened on the first tokenizer read.
pkg_check_modules(TW_ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(TW_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# ICU and Oniguruma both define UChar: the normaliser is never batched with
# the regex.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/ai/builtin/nfc_icu.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
tarnwick_module(text
  SOURCES ${CMAKE_SOURCE_DIR}/src/ai/builtin/nfc_icu.cpp ${CMAKE_SOURCE_DIR}/src/ai/builtin/split_regex_onig.cpp
  LIBRARIES PkgConfig::TW_ONIG PkgConfig::TW_ICU_UC INCLUDES ${TW_ONIG_INCLUDE_DIRS} ${TW_ICU_UC_INCLUDE_DIRS})

# Decode/prefill speed of the built-in model (bench/builtin_model.sh).
add_executable(tarnwick-bench-builtin ${CMAKE_SOURCE_DIR}/bench/builtin_model_bench.cpp)
target_link_libraries(tarnwick-bench-builtin PRIVATE tarnwick_core)
