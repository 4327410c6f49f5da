/*
 * Supplies the version text, "0" unless the build defines CELKIT_VERSION.
 */
#pragma once

#ifndef CELKIT_VERSION
#define CELKIT_VERSION "0"
#endif

namespace kit {
inline constexpr const char* kVersion = CELKIT_VERSION;
}
