#pragma once
// OSTREL_TEST_ASAN is 1 in a build with AddressSanitizer: GCC says so with a macro, clang
// only through its feature test.

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_ASAN 1
#endif
#endif
#ifndef OSTREL_TEST_ASAN
#define OSTREL_TEST_ASAN 0
#endif
