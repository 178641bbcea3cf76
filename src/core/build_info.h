#pragma once
/// The program's version. The build's project version is the one place it is
/// written; the build hands it to every file as QUARRENDEL_VERSION.

#ifndef QUARRENDEL_VERSION
#error "QUARRENDEL_VERSION is set by the build (the project version in CMakeLists.txt)"
#endif

namespace build_info {

/// "1.2.0": what the about box, the update check and the catalog compare.
inline constexpr const char* kVersion = QUARRENDEL_VERSION;

/// What every HTTP request names itself: "Quarrendel/" and the version.
inline constexpr const char* kUserAgent = "Quarrendel/" QUARRENDEL_VERSION;

}  // namespace build_info
