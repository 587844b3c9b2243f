// Which sanitizer instruments this build, the same under GCC and clang.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZEPH_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEPH_THREAD_SANITIZER 1
#endif
#endif
