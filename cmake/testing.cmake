# Debian's python3 with the modules scripts/install-deps installs (pytest,
# numpy, junitparser), not another python3 earlier on PATH that would not
# see them: it runs the Python package's tests and the end-to-end suites.
set(VORL_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "The python3 that runs the Python and end-to-end tests")

# How a GoogleTest program becomes CTest tests. On the build's own machine
# every case is a test of its own, so CTest runs them in parallel and names
# the one that failed. Under Wine a process start costs a Wine start, so
# there the whole program is one test (its output names a failed case).
# Test files keep helpers of the same name in anonymous namespaces, so a
# test program is compiled file by file, never as a unity source; GoogleTest's
# header, which every one of them includes, is parsed once per program. The
# test code itself is not optimised (under the sanitizers it compiles in two
# thirds of the time of -O1); the libraries it tests are built as the program is.
# A tree configured with VORL_BUILD_UNIT_TESTS off (the release tree, whose
# unit tests the sanitizer and Windows trees run) neither builds nor runs them.
function(vorl_add_gtest target)
  if(NOT VORL_BUILD_UNIT_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  # MinGW's libstdc++ 12 also defines std::type_info::operator== out of line,
  # which an unoptimised object's copy collides with when linking: -O1 there.
  if(VORL_PLATFORM STREQUAL "windows")
    target_compile_options(${target} PRIVATE -O1)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(VORL_UNDER_WINE)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS unit)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
endfunction()
