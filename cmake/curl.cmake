# Downloads go through libcurl (OpenSSL flavour); digests of downloaded helpers
# and installers come from OpenSSL's libcrypto.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(quarrendel_core PUBLIC PkgConfig::CURL OpenSSL::Crypto)
