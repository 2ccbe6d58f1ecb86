# Running the Windows programs on this machine: Wine, in a prefix of its own
# inside the build tree, made at build time (a fresh prefix takes about ten
# seconds; later starts take well under one). Every run goes through the
# wine-run script of the build tree, which CTest uses as the emulator of the
# test programs and the end-to-end suites put in front of vorl-cli.exe, and
# which builds the manual from the program's help.
find_program(VORL_WINE wine REQUIRED)
find_program(VORL_WINESERVER wineserver REQUIRED)
find_program(VORL_FLOCK flock REQUIRED)
set(VORL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VORL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${VORL_WINE_RUN}
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORL_WINE_RUN})

add_custom_command(
  OUTPUT ${VORL_WINE_PREFIX}/system.reg
  COMMAND ${VORL_WINE_RUN} cmd /c exit
  COMMENT "Creating the Wine prefix for the tests"
  VERBATIM)
add_custom_target(wine-prefix ALL DEPENDS ${VORL_WINE_PREFIX}/system.reg)

# The Linux build of the same sources (the release preset's tree unless the
# windows preset or the command line names another): the Windows build's
# output is compared with its vorl-cli's, and the VM stage runs its uhid
# device.
set(VORL_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build/release CACHE PATH
    "The Linux build tree whose vorl-cli and vorl-uhid-device the Windows tests use")
set(VORL_LINUX_CLI ${VORL_LINUX_BUILD}/cli/vorl-cli)
