# Saves the option tree of the built program, `vorl-cli --dump-options`, as
# JSON: what make-completions.py and make-man.py generate from.
#
#   cmake -DVORL_CLI=<program or a script that runs it> -DOUTPUT=<options.json> -P dump-options.cmake

foreach(var VORL_CLI OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dump-options.cmake: ${var} is not set")
  endif()
endforeach()

# The tree is the same with any of these set, but one saved on a machine that
# has them set should not differ in any way from one saved without.
set(ENV{LC_ALL} C)
foreach(var VORL_LOG VORL_VIRTUAL_DEVICE NO_COLOR CLICOLOR CLICOLOR_FORCE)
  unset(ENV{${var}})
endforeach()

execute_process(COMMAND "${VORL_CLI}" --dump-options
                RESULT_VARIABLE result OUTPUT_VARIABLE tree ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT tree MATCHES "^{\"program\":")
  message(FATAL_ERROR "`vorl-cli --dump-options` failed (${result}): ${err}")
endif()
file(WRITE "${OUTPUT}.tmp" "${tree}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
