#pragma once

// Whether this translation unit is built with AddressSanitizer: ORB_ADDRESS_SANITIZER is 1 then
// and 0 otherwise (for #if, around what only such a build has), kAddressSanitizer the same as a
// constant. GCC says so with __SANITIZE_ADDRESS__, clang 14 only through
// __has_feature(address_sanitizer); a check of the first alone takes a clang sanitizer build for
// a plain one.

#if defined(__SANITIZE_ADDRESS__)
#define ORB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORB_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORB_ADDRESS_SANITIZER
#define ORB_ADDRESS_SANITIZER 0
#endif

namespace orb {

inline constexpr bool kAddressSanitizer = ORB_ADDRESS_SANITIZER != 0;

}  // namespace orb
