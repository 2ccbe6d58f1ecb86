# CPack's External generator runs this script on the staged files of the
# Windows package and it builds vorl-cli-<version>-win64.msi from them with
# wixl (Debian's msitools): vorl-cli.wxs for the product and the program,
# wixl-heat for every other packed file, so the installer always holds what
# the zip holds.
#
# wixl has no Environment element, so the PATH entry is added to the built
# package afterwards with msibuild: an Environment table row "=-*PATH" with
# value "[~];[INSTALLDIR]" (system PATH, appended at install, taken out at
# uninstall, tied to the program's component), and the two standard actions
# that apply it.
find_program(WIXL wixl REQUIRED)
find_program(WIXL_HEAT wixl-heat REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)

# The staged files, as the zip holds them under its top folder.
set(staged ${CPACK_TEMPORARY_DIRECTORY})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/msi)
file(MAKE_DIRECTORY ${work})
set(msi ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)

# wixl takes sources only as paths relative to the directory it runs in.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${staged} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGV0} failed (${status}):\n${out}")
  endif()
endfunction()

file(GLOB_RECURSE documents LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/*)
list(REMOVE_ITEM documents vorl-cli.exe)
list(SORT documents)
list(TRANSFORM documents PREPEND "./")
string(REPLACE ";" "\n" document_list "${documents}")
file(WRITE ${work}/documents.txt "${document_list}\n")
execute_process(
  COMMAND ${WIXL_HEAT} --directory-ref INSTALLDIR --component-group Documents --var var.SourceDir -p ./ --win64
  INPUT_FILE ${work}/documents.txt OUTPUT_FILE ${work}/documents.wxs RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl-heat failed (${status})")
endif()

run(${WIXL} --arch x64 -D Version=${CPACK_PACKAGE_VERSION} -D SourceDir=. -D Win64=yes
    -o ${msi} ${CMAKE_CURRENT_LIST_DIR}/vorl-cli.wxs ${work}/documents.wxs)

file(WRITE ${work}/Environment.idt
     "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n"
     "PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
run(${MSIBUILD} ${msi} -i ${work}/Environment.idt
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)")

set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
