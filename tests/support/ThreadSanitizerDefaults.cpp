// ThreadSanitizer's settings, built into every program and test of the ThreadSanitizer tree
// so that they reach every process, whatever user runs it and from whatever folder
// (TSAN_OPTIONS still adds to them).
//
// Qt and glibc are built without ThreadSanitizer: it sees only the memory operations they
// make through its interceptors (allocation, copies), never the locks they hand their own
// work over with (Qt's thread pool for image scaling, its D-Bus thread, glibc's freeing of
// a finished thread's TLS). Those half-seen operations are left out, so every report is
// about an access our own code makes.

extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
