// Sanitizer builds only: shared libraries are never unloaded. SDL unloads the GL
// driver and the audio back ends when it shuts down, and LeakSanitizer can then no
// longer say which library a leaked block came from, so the suppressions in
// lsan.supp (which name Mesa's and D-Bus's libraries) could not match. Keeping the
// modules mapped costs nothing in a test process.
extern "C" int dlclose(void*) { return 0; }
