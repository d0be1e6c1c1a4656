// Leaks the shell tests do not count: fontconfig keeps its parsed configuration for the process
// and never frees it (Qt loads it the first time a widget measures text).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
