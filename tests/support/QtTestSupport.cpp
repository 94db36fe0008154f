// Linked into every widget test: fontconfig and D-Bus keep their caches until the process ends
// and Qt never releases them, which the leak checker of sanitizer builds would otherwise report.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
