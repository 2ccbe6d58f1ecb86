# How a GoogleTest program becomes CTest tests. On the build's own machine
# every case is a test of its own, so CTest runs them in parallel and names
# the one that failed. Under Wine a process start costs a Wine start, so
# there the whole program is one test (its output names a failed case).
# Test files keep helpers of the same name in anonymous namespaces, so a
# test program is compiled file by file, never as a unity source; GoogleTest's
# header, which every one of them includes, is parsed once per program. The
# test code itself is optimised lightly (it compiles in half the time of -O3);
# the libraries it tests are built as the program is.
function(vorl_add_gtest target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  target_compile_options(${target} PRIVATE -O1)
  if(VORL_UNDER_WINE)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS unit)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
endfunction()
