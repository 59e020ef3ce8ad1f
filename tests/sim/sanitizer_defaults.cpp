// The picture set's labels are set through Cairo's own text calls, which find
// their font through fontconfig; fontconfig keeps its configuration and font
// cache for the life of the process. Only that is left out of the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
