// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory takes address space that no bound of it leaves room for.
#ifndef TOVARK_PLATFORM_SANITIZERS_H_
#define TOVARK_PLATFORM_SANITIZERS_H_

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVARK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVARK_SANITIZED 1
#endif
#endif

#endif  // TOVARK_PLATFORM_SANITIZERS_H_
