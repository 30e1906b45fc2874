#pragma once

// TAVRIK_ADDRESS_SANITIZER is 1 in a build with the address sanitizer: GCC names it with a macro,
// clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAVRIK_ADDRESS_SANITIZER
#define TAVRIK_ADDRESS_SANITIZER 0
#endif
