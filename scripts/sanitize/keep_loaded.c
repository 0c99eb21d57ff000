/* Preloaded by scripts/test.sh --sanitize: libraries stay loaded until the process ends, so
 * that LeakSanitizer can still name the library of an allocation made by one that was unloaded
 * (the GL driver goes when the display closes), and the suppressions can match it. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
