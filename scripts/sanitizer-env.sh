# Sourced (not run): the options the sanitizer tree's programs run with,
# unless the caller set its own. Any report stops the program that made it
# with an error exit. Leaks are not checked: client libraries keep
# process-wide caches that LeakSanitizer reports as lost.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
