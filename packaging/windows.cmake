# vorl-cli for Windows as a zip and as an installer (-win64.zip, -win64.msi):
#   cmake --build build/windows && (cd build/windows && cpack)
# It holds the program, libvorl (vorl.dll, its import library and header),
# a README, the manual as text, the program's licence and the licences of
# everything linked into the program and the DLL: hidapi, RE2, FTXUI and zlib
# (built from Debian's sources), fmt and CLI11 (headers), and from the
# compiler, libstdc++ and libgcc (GPL with the GCC Runtime Library
# Exception) and the MinGW-w64 runtime with winpthreads.

install(TARGETS vorl-cli RUNTIME DESTINATION .)
# libvorl for C and Python programs: the DLL beside the program, its import
# library and header for building against it.
install(TARGETS vorl RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/libvorl/include/vorl/vorl.h DESTINATION include/vorl)

# The text files go in with Windows line ends (crlf.cmake): each pair is the
# file and its place in the zip.
set(crlf_dir ${CMAKE_CURRENT_BINARY_DIR}/crlf)
set(crlf_files)
function(install_text source destination)
  set(staged ${crlf_dir}/${destination})
  add_custom_command(
    OUTPUT ${staged}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${staged} -P ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake
    VERBATIM)
  get_filename_component(folder ${destination} DIRECTORY)
  if(folder STREQUAL "")
    set(folder .)
  endif()
  install(FILES ${staged} DESTINATION ${folder})
  set(crlf_files ${crlf_files} ${staged} PARENT_SCOPE)
endfunction()

install_text(${CMAKE_CURRENT_SOURCE_DIR}/windows-README.txt README.txt)
install_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)

# The licence of every library linked into the program and the DLL
# (licences.cmake finds them), as licenses/<library>/<its file>.txt.
vorl_shipped_licences(licences vorl-cli vorl)
foreach(licence IN LISTS licences)
  string(REGEX REPLACE "=.*" "" name "${licence}")
  string(REGEX REPLACE "^[^=]+=" "" licence_file "${licence}")
  get_filename_component(file_name ${licence_file} NAME_WE)
  install_text(${licence_file} licenses/${name}/${file_name}.txt)
endforeach()
# hidapi may be used under one of three licences (LICENSE.txt); this build
# takes the BSD one (LICENSE-bsd.txt, above).
install_text(${VORL_DEPS_DIR}/hidapi/LICENSE.txt licenses/hidapi/LICENSE.txt)
# The compiler's runtime, linked in statically; Debian's copyright files
# carry each licence in full.
foreach(notice IN ITEMS "gcc-runtime:gcc-mingw-w64-base" "mingw-w64-runtime:mingw-w64-x86-64-dev")
  string(REPLACE ":" ";" notice "${notice}")
  list(GET notice 0 name)
  list(GET notice 1 package)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing; scripts/install-deps installs ${package}")
  endif()
  install_text(${copyright} licenses/${name}/copyright.txt)
endforeach()

# The manual: the same page as vorl-cli(1) on Linux, built from the Windows
# program's own option tree (printed under Wine) and rendered as plain text.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VORL_GROFF groff REQUIRED)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/vorl-cli.txt)
set(option_tree ${CMAKE_CURRENT_BINARY_DIR}/options.json)
set(program_under_wine ${CMAKE_CURRENT_BINARY_DIR}/under-wine/vorl-cli)
file(GENERATE OUTPUT ${program_under_wine}
     CONTENT "#!/bin/sh\nexec '${VORL_WINE_RUN}' '$<TARGET_FILE:vorl-cli>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_command(
  OUTPUT ${option_tree}
  COMMAND ${CMAKE_COMMAND} -DVORL_CLI=${program_under_wine} -DOUTPUT=${option_tree}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/dump-options.cmake
  DEPENDS vorl-cli wine-prefix dump-options.cmake
  COMMENT "Saving the option tree of vorl-cli (under Wine)"
  VERBATIM)
add_custom_command(
  OUTPUT ${manual}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/make-man.py
          --options ${option_tree}
          --include ${CMAKE_CURRENT_SOURCE_DIR}/vorl-cli.h2m
          --include ${CMAKE_CURRENT_SOURCE_DIR}/vorl-cli-windows.h2m
          --output ${manual} --groff ${VORL_GROFF}
  DEPENDS ${option_tree} make-man.py vorl-cli.h2m vorl-cli-windows.h2m
  COMMENT "Generating the vorl-cli manual as text"
  VERBATIM)
add_custom_target(vorl-cli-manual ALL DEPENDS ${manual})
install_text(${manual} docs/vorl-cli.txt)
add_custom_target(vorl-cli-text-files ALL DEPENDS ${crlf_files})

# strip writes the time into the program's PE header each time CPack packs
# it, unless SOURCE_DATE_EPOCH gives one: the time of the commit built, so
# that the zip and the installer hold the same bytes, and a rebuild of the
# same commit too.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT source_date_epoch MATCHES "^[0-9]+$")
    set(source_date_epoch 0)
  endif()
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project-config.cmake
     "set(ENV{SOURCE_DATE_EPOCH} ${source_date_epoch})\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project-config.cmake)

set(CPACK_PACKAGE_NAME vorl-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VORL tools maintainers")
set(CPACK_PACKAGE_FILE_NAME vorl-cli-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The zip, and the installer built from the same staged files (make-msi.cmake).
set(CPACK_GENERATOR ZIP External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_REQUESTED_VERSIONS "1.0")
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/make-msi.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
