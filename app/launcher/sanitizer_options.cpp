// Sanitizer builds only: Qt WebEngine's Chromium is not built for the sanitizers. Its allocator
// pairs news and deletes in ways the interceptors misread, and it and the GL driver keep
// allocations whose modules are gone at exit (no name to suppress them by), so the application
// process checks memory errors but not leaks; the tests of the modules check leaks.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}
