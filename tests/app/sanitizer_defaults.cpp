// The screen runs lay out the interface's picture set, whose labels Cairo
// sets through its own text calls; those find their font through
// fontconfig, which keeps its configuration and font cache for the life of
// the process. Only that is left out of the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
