// CUEMARK_EXPORT marks what the module exports: the server entry points, the
// translators, CHECK_FAILURE and the exception family, whose type information
// sibling libraries need to catch what the translators raise.
//
// On Windows the module is built with CUEMARK_COMPILE_LIBRARY and exports these
// names; a sibling library that includes the same headers imports them. On
// other systems the module is built with hidden visibility and these names are
// made visible, on both sides, so that a sibling binds to the module's copy.
#pragma once

#if defined(_WIN32)
#if defined(CUEMARK_COMPILE_LIBRARY)
#define CUEMARK_EXPORT __declspec(dllexport)
#else
#define CUEMARK_EXPORT __declspec(dllimport)
#endif
#else
#define CUEMARK_EXPORT __attribute__((visibility("default")))
#endif
