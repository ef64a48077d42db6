// Sanitizer defaults for every test process (the programs they start keep their own).
// Qt and fontconfig keep process-lifetime allocations that leak checking would report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
