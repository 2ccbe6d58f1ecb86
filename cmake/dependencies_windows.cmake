# The libraries of the Windows build, built here from Debian's own copies:
# hidapi's Windows backend, RE2 and zlib from Debian's source packages, in the
# versions the Linux build links (scripts/install-deps unpacks them into
# deps/), GoogleTest from the sources libgtest-dev ships, fmt (header-only)
# and CLI11 from their Debian headers. The build machine's /usr/include never
# goes on an include path: glibc's headers there must not meet MinGW's.
# Each becomes the target the Linux build uses under the same name.

set(VORL_DEPS_DIR ${PROJECT_SOURCE_DIR}/deps CACHE PATH
    "Unpacked Debian sources of hidapi, RE2 and zlib (scripts/install-deps fetches them)")
foreach(dep IN ITEMS hidapi re2 zlib)
  if(NOT EXISTS ${VORL_DEPS_DIR}/${dep}/.debian-version)
    message(FATAL_ERROR "${VORL_DEPS_DIR}/${dep} is missing; scripts/install-deps fetches it")
  endif()
endforeach()

enable_language(C)

# fmt and CLI11: header folders linked one by one into a folder of their own.
set(staged_include ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${staged_include})
foreach(folder IN ITEMS fmt CLI toml++)
  file(CREATE_LINK /usr/include/${folder} ${staged_include}/${folder} SYMBOLIC)
endforeach()

add_library(vorl_fmt INTERFACE)
target_include_directories(vorl_fmt SYSTEM INTERFACE ${staged_include})
target_compile_definitions(vorl_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS vorl_fmt)

add_library(vorl_cli11 INTERFACE)
target_include_directories(vorl_cli11 SYSTEM INTERFACE ${staged_include})
add_library(CLI11::CLI11 ALIAS vorl_cli11)

# toml++ (the bench file): Debian's headers, used header-only as they allow.
add_library(vorl_tomlplusplus INTERFACE)
target_include_directories(vorl_tomlplusplus SYSTEM INTERFACE ${staged_include})
target_compile_definitions(vorl_tomlplusplus INTERFACE TOML_HEADER_ONLY=1 TOML_ENABLE_WINDOWS_COMPAT=0)
add_library(tomlplusplus::tomlplusplus ALIAS vorl_tomlplusplus)

# hidapi: the one file of its Windows backend, which finds the functions of
# hid.dll and cfgmgr32.dll at hid_init, through stand-ins for those that older
# systems and Wine 8.0 lack, the interface list made with setupapi among them
# (hid/system/windows/windows_compat explains).
set(hidapi_dir ${VORL_DEPS_DIR}/hidapi)
set(hidapi_compat ${PROJECT_SOURCE_DIR}/hid/system/windows/windows_compat)
add_library(vorl_hidapi_windows STATIC ${hidapi_dir}/windows/hid.c ${hidapi_compat}/hidapi_windows_compat.c)
target_include_directories(vorl_hidapi_windows SYSTEM PUBLIC ${hidapi_dir} PRIVATE ${hidapi_dir}/hidapi)
set_source_files_properties(${hidapi_dir}/windows/hid.c PROPERTIES
  COMPILE_OPTIONS "-include;${hidapi_compat}/hidapi_windows_compat.h")
target_compile_options(vorl_hidapi_windows PRIVATE -w)
target_link_libraries(vorl_hidapi_windows PUBLIC setupapi)
add_library(hidapi::hidapi ALIAS vorl_hidapi_windows)

# RE2. Debian's source leaves out the generated Unicode and Perl class tables;
# they are made from its scripts and the unicode-data package, as Debian's
# own build does (with Debian's Python, which has python3-six).
set(re2_dir ${VORL_DEPS_DIR}/re2)
set(re2_generated ${CMAKE_BINARY_DIR}/re2-tables)
file(MAKE_DIRECTORY ${re2_generated})
find_program(VORL_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(VORL_PERL perl REQUIRED)
add_custom_command(OUTPUT ${re2_generated}/perl_groups.cc
  COMMAND ${VORL_PERL} ${re2_dir}/re2/make_perl_groups.pl > ${re2_generated}/perl_groups.cc
  DEPENDS ${re2_dir}/re2/make_perl_groups.pl)
foreach(table IN ITEMS casefold groups)
  add_custom_command(OUTPUT ${re2_generated}/unicode_${table}.cc
    COMMAND ${VORL_DEBIAN_PYTHON} ${re2_dir}/re2/make_unicode_${table}.py > ${re2_generated}/unicode_${table}.cc
    DEPENDS ${re2_dir}/re2/make_unicode_${table}.py ${re2_dir}/re2/unicode.py)
endforeach()
file(GLOB re2_sources ${re2_dir}/re2/*.cc)
add_library(vorl_re2 STATIC ${re2_sources} ${re2_dir}/util/rune.cc ${re2_dir}/util/strutil.cc
            ${re2_generated}/perl_groups.cc ${re2_generated}/unicode_casefold.cc ${re2_generated}/unicode_groups.cc)
target_include_directories(vorl_re2 SYSTEM PUBLIC ${re2_dir})
target_compile_definitions(vorl_re2 PRIVATE UNICODE _UNICODE STRICT NOMINMAX)
target_compile_options(vorl_re2 PRIVATE -w)
add_library(re2::re2 ALIAS vorl_re2)

# zlib: inflating (recordings may come gzip-compressed) and deflating (the
# tests compress them); its gz* file functions are not used.
set(zlib_dir ${VORL_DEPS_DIR}/zlib)
add_library(vorl_zlib STATIC ${zlib_dir}/adler32.c ${zlib_dir}/crc32.c ${zlib_dir}/deflate.c ${zlib_dir}/inffast.c
            ${zlib_dir}/inflate.c ${zlib_dir}/inftrees.c ${zlib_dir}/trees.c ${zlib_dir}/zutil.c)
target_include_directories(vorl_zlib SYSTEM PUBLIC ${zlib_dir})
target_compile_options(vorl_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS vorl_zlib)

# GoogleTest and GoogleMock from libgtest-dev's sources, built for the target.
if(VORL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest_main, GTest::gmock and so on itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
