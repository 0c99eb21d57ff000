#pragma once
// Included once, by the main of each program that loads the web engine: the defaults a build
// with AddressSanitizer starts with (scripts/test.sh --sanitize); nothing in any other build.
// Chromium inside the web engine frees some of its objects with a size other than their own,
// which the instrumented operator delete reports, so that one check is left to the programs that
// do not load it. Options given in ASAN_OPTIONS still apply on top.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
#endif
