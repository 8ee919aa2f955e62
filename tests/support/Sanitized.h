// SPDX-License-Identifier: MIT
// ZORVEL_SANITIZED is 1 in a build under AddressSanitizer or
// UndefinedBehaviorSanitizer, whose runtime needs resources of its own (UBSan
// checks the first virtual call of each type through a pipe, which a program
// out of descriptors cannot open: its report would be the sanitizer's own
// shortage, not the program's).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZORVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORVEL_SANITIZED 1
#endif
