// Test support: what ThreadSanitizer leaves out in every test program. Included once, by the
// program's main.
#pragma once

#if defined(__SANITIZE_THREAD__)
// Qt and glibc are not built with ThreadSanitizer, so the locks inside them are invisible to it:
// an event that one thread allocates and posts and the main thread frees (Qt's posted events),
// and the time-zone cache that QDateTime fills through glibc's own lock, look like races.
// Memory that Qt allocates and frees itself is therefore ignored, and so is glibc's tzset.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "race:tzset_internal\n";
}
#endif
