# The built-in model (src/ai/builtin/, compiled into tarnwick_core by the
# source glob) needs Oniguruma for the tokenizer's pre-tokenizer regex and
# ICU for its NFC normaliser.
pkg_check_modules(TW_ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(TW_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tarnwick_core PUBLIC PkgConfig::TW_ONIG PkgConfig::TW_ICU_UC)
# ICU and Oniguruma both define UChar: the normaliser is never batched with
# the tokenizer.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/ai/builtin/nfc.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Decode/prefill speed of the built-in model (bench/builtin_model.sh).
add_executable(tarnwick-bench-builtin ${CMAKE_SOURCE_DIR}/bench/builtin_model_bench.cpp)
target_link_libraries(tarnwick-bench-builtin PRIVATE tarnwick_core)
