# The kind of package this build is made into, recorded by the packaging step
# ("deb", "rpm", "appimage", "msi", "nsis"); an unmarked build reads as unknown.
set(QUARRENDEL_PACKAGE_KIND "" CACHE STRING "Package kind recorded by the packaging step")
target_compile_definitions(quarrendel_core PRIVATE QUARRENDEL_PACKAGE_KIND="${QUARRENDEL_PACKAGE_KIND}")
