// SPDX-License-Identifier: MIT
/// @file
/// ZORVEL_API: what the shared library exports.
///
/// libzorvel is built with every symbol hidden; a class or function that a
/// public header marks ZORVEL_API is the library's interface and is exported
/// from libzorvel.so. Everything else (detail/ code, helpers local to a
/// source) stays inside the library, so it may change between releases of
/// one SONAME.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZORVEL_API __attribute__((visibility("default")))
#else
#define ZORVEL_API
#endif
