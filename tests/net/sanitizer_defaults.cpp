// The media libraries under the leak checker. GLib allocates a block in its
// library constructor that it keeps for the life of the process, and the DTLS
// plugin leaves OpenSSL's per-thread state (error queues, random generators)
// on streaming threads that the process ends before they do. Only these are
// left out, so the stacks are unwound in full (GLib and the plugins have no
// frame pointers to unwind by). The process tests that link this file also
// draw pictures in-process, and fontconfig keeps its configuration for good.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\nleak:libgstdtls.so\nleak:libfontconfig.so\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
