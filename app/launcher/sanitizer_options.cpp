// Sanitizer builds only: Qt WebEngine's Chromium is not built for the sanitizers. Its allocator
// pairs news and deletes in ways the interceptors misread, so the application process checks
// memory errors without that pairing. What Chromium and the libraries it alone uses here
// (fontconfig, udev) keep until exit is not ours: those leaks are suppressed by module, so a
// leak check asked for in the environment (the test runs ask for one) still reports the
// application's own.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\n"
         "leak:libfontconfig.so\n"
         "leak:libudev.so\n";
}

// Libraries stay loaded to the exit: the GL driver unloaded at exit leaves what it allocated
// with no module to name it by, and its globals no longer seen as roots.
extern "C" int dlclose(void*) { return 0; }
