# Builds vorl-cli(1) from the built program's own help, so the page cannot
# drift from what `--help` prints. help2man only understands the top-level
# help; the SUBCOMMANDS section is rendered here from `<subcommand> --help`,
# and the prose sections come from the .h2m files (vorl-cli.h2m and the
# platform's).
#
#   cmake -DVORL_CLI=<binary> -DHELP2MAN=<help2man> -DGZIP=<gzip>
#         -DINCLUDE=<vorl-cli.h2m;...> -DWORK_DIR=<dir> -DOUTPUT=<vorl-cli.1.gz>
#         -P make-man.cmake
#
# An OUTPUT ending in .txt is the page rendered as plain text instead (for
# Windows, which has no man), with -DGROFF=<groff> in place of GZIP.

set(as_text FALSE)
set(format_tool GZIP)
if(OUTPUT MATCHES "\\.txt$")
  set(as_text TRUE)
  set(format_tool GROFF)
endif()
foreach(var VORL_CLI HELP2MAN ${format_tool} INCLUDE WORK_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-man.cmake: ${var} is not set")
  endif()
endforeach()

# Month names in the page header and help2man's own texts in English.
set(ENV{LC_ALL} C)
# The help is the same with any of these set, but a page built on a machine
# that has them set should not differ in any way from one built without.
foreach(var VORL_LOG VORL_VIRTUAL_DEVICE NO_COLOR CLICOLOR CLICOLOR_FORCE)
  unset(ENV{${var}})
endforeach()

function(run_help out_var)
  execute_process(COMMAND "${VORL_CLI}" ${ARGN} --help
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "`vorl-cli ${ARGN} --help` failed (${result}): ${err}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Help text to roff: backslashes and dashes escaped, no line read as a request.
function(roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# One option of a help text ("  -f,--format FORMAT:{a,b}=a   help") as a .TP
# paragraph; `help` may hold the wrapped continuation of the help text.
function(render_option out_var spec help)
  if(NOT spec MATCHES "^(-[A-Za-z0-9],)?(--[A-Za-z0-9-]+)( [A-Z_][A-Z0-9_]*)?(:{([^}]*)})?(=([^ ]+))?$")
    message(FATAL_ERROR "cannot read option `${spec}` of the help text")
  endif()
  set(short "${CMAKE_MATCH_1}")
  set(long "${CMAKE_MATCH_2}")
  string(STRIP "${CMAKE_MATCH_3}" value)
  set(choices "${CMAKE_MATCH_5}")
  set(default "${CMAKE_MATCH_7}")

  roff(long_r "${long}")
  set(tag "\\fB${long_r}\\fR")
  if(short)
    string(REGEX REPLACE ",$" "" short "${short}")
    roff(short_r "${short}")
    set(tag "\\fB${short_r}\\fR, ${tag}")
  endif()
  if(value)
    set(tag "${tag} \\fI${value}\\fR")
  endif()

  set(body "")
  if(NOT help STREQUAL "")
    roff(help_r "${help}")
    string(APPEND body "${help_r}\n")
  endif()
  if(choices)
    string(REPLACE "," ";" choice_list "${choices}")
    set(bold "")
    foreach(choice IN LISTS choice_list)
      roff(choice_r "${choice}")
      list(APPEND bold "\\fB${choice_r}\\fR")
    endforeach()
    list(JOIN bold ", " bold)
    string(APPEND body "One of ${bold}.\n")
  endif()
  if(NOT default STREQUAL "")
    roff(default_r "${default}")
    string(APPEND body "Default: \\fB${default_r}\\fR.\n")
  endif()
  set(${out_var} ".TP\n${tag}\n${body}" PARENT_SCOPE)
endfunction()

# The options of one help text, in the order the help lists them.
function(render_options out_var text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  set(in_options FALSE)
  set(spec "")
  set(help "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Options:$")
      set(in_options TRUE)
      continue()
    endif()
    if(NOT in_options)
      continue()
    endif()
    if(line MATCHES "^  (-[^ ]+( [^ ]+)?)( +(.*))?$")
      if(NOT spec STREQUAL "")
        render_option(rendered "${spec}" "${help}")
        string(APPEND result "${rendered}")
      endif()
      set(spec "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_4}" help)
      # An option spec that fills the whole column is followed by a single
      # space: `--manufacturer MANUFACTURER USB manufacturer string`. Only an
      # upper-case word can be a value name.
      if(spec MATCHES "^([^ ]+) (.*)$")
        set(name "${CMAKE_MATCH_1}")
        set(word "${CMAKE_MATCH_2}")
        if(NOT word MATCHES "^[A-Z_][A-Z0-9_]*([:=].*)?$")
          set(spec "${name}")
          string(STRIP "${word} ${help}" help)
        endif()
      endif()
    elseif(line MATCHES "^   +([^ ].*)$" AND NOT spec STREQUAL "")
      string(STRIP "${help} ${CMAKE_MATCH_1}" help)
    elseif(line MATCHES "^[^ ]")
      set(in_options FALSE)
    endif()
  endforeach()
  if(NOT spec STREQUAL "")
    render_option(rendered "${spec}" "${help}")
    string(APPEND result "${rendered}")
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

run_help(top)

# The first line of the help is the about text: the NAME line.
string(REGEX MATCH "^[^\n]+" about "${top}")
string(SUBSTRING "${about}" 0 1 first)
string(TOLOWER "${first}" first)
string(SUBSTRING "${about}" 1 -1 rest)
set(name_line "${first}${rest}")

# The subcommands listed by the top-level help; `help` repeats the top-level
# help and gets no entry of its own.
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" block "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" subcommands "${block}")
list(TRANSFORM subcommands REPLACE "^\n  " "")
list(REMOVE_ITEM subcommands help)
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands in the help of ${VORL_CLI}")
endif()

set(section "[SUBCOMMANDS]\n")
string(APPEND section "Each subcommand takes the options listed with it, after its name;\n")
string(APPEND section "\\%\\fB\\-\\-device\\fR belongs before the subcommand.\n")
foreach(sub IN LISTS subcommands)
  run_help(text ${sub})
  string(REGEX MATCH "^[^\n]+" sub_about "${text}")
  if(NOT text MATCHES "\nUsage: ([^\n]+)")
    message(FATAL_ERROR "no usage line in `vorl-cli ${sub} --help`")
  endif()
  set(usage "")
  string(REPLACE " " ";" words "${CMAKE_MATCH_1}")
  foreach(word IN LISTS words)
    roff(word_r "${word}")
    if(word MATCHES "^\\[(.*)\\]$")
      roff(inner "${CMAKE_MATCH_1}")
      list(APPEND usage "[\\fI${inner}\\fR]")
    else()
      list(APPEND usage "\\fB${word_r}\\fR")
    endif()
  endforeach()
  list(JOIN usage " " usage)
  roff(sub_r "${sub}")
  roff(about_r "${sub_about}")
  render_options(options "${text}")
  string(APPEND section ".SS ${sub_r}\n${usage}\n.br\n${about_r}\n${options}")
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/subcommands.h2m" "${section}")

set(include_options "")
foreach(file IN LISTS INCLUDE)
  list(APPEND include_options --include=${file})
endforeach()

execute_process(
  COMMAND "${HELP2MAN}" --no-info --name=${name_line}
          --include=${WORK_DIR}/subcommands.h2m ${include_options}
          --output=${WORK_DIR}/vorl-cli.1 "${VORL_CLI}"
  RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed (${result}): ${err}")
endif()

# help2man sets only the first of CLI11's "-h,--help" in bold and leaves the
# value name plain; give the top-level options the look of the others.
file(READ "${WORK_DIR}/vorl-cli.1" page)
string(REGEX REPLACE [=[\\fB(\\-[A-Za-z0-9])\\fR,(\\-\\-[-A-Za-z0-9\]+)]=] [=[\\fB\1\\fR, \\fB\2\\fR]=] page "${page}")
string(REGEX REPLACE "(\n\\\\fB\\\\-[^\n]*\\\\fR) ([A-Z_][A-Z0-9_]*)=" "\\1 \\\\fI\\2\\\\fR=" page "${page}")
file(WRITE "${WORK_DIR}/vorl-cli.1" "${page}")

if(as_text)
  # Plain text, 78 columns, without hyphenation (option names stay findable)
  # and without the backspaces a terminal would turn into bold and underline.
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rHY=0 -rLL=78n "${WORK_DIR}/vorl-cli.1"
                  OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff failed (${result}): ${err}")
  endif()
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

# As Debian installs man pages: maximum compression, no name or time stamp.
execute_process(COMMAND "${GZIP}" -9n -c "${WORK_DIR}/vorl-cli.1"
                OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed (${result})")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
