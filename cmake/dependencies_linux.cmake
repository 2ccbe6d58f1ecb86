# The libraries of the Linux build: Debian 12's packages, found through
# find_package and pkg-config, each under the target name the Windows build
# gives its own copy (dependencies_windows.cmake).
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(tomlplusplus REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
add_library(re2::re2 ALIAS PkgConfig::RE2)
if(VORL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
