// Linked into every widget test: fontconfig keeps its caches until the process ends and Qt
// never releases them, which the leak checker of sanitizer builds would otherwise report.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
