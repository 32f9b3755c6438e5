// The sanitizer build only (WENDRO_SANITIZE). GCC 12's LeakSanitizer crashes at exit while it
// scans the dynamic TLS of libraries opened with dlopen, which the window library's GTK and
// WebKitGTK are; so AddressSanitizer does not track that TLS. ASAN_OPTIONS still overrides this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
