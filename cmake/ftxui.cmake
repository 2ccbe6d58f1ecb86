# FTXUI, the terminal UI library of `watch`. Debian 12 does not package it,
# so both builds compile Debian 13's source package, which
# scripts/install-deps unpacks into deps/ftxui. Its targets are
# ftxui::screen, ftxui::dom and ftxui::component.
set(VORL_FTXUI_DIR ${PROJECT_SOURCE_DIR}/deps/ftxui CACHE PATH
    "Unpacked Debian source of FTXUI (scripts/install-deps fetches it)")
if(NOT EXISTS ${VORL_FTXUI_DIR}/.debian-version)
  message(FATAL_ERROR "${VORL_FTXUI_DIR} is missing; scripts/install-deps fetches it")
endif()

set(FTXUI_QUIET ON CACHE BOOL "" FORCE)
set(FTXUI_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(FTXUI_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(FTXUI_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(FTXUI_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(FTXUI_DEV_WARNINGS OFF CACHE BOOL "" FORCE)
add_subdirectory(${VORL_FTXUI_DIR} ${CMAKE_BINARY_DIR}/ftxui EXCLUDE_FROM_ALL SYSTEM)
foreach(library IN ITEMS screen dom component)
  target_compile_options(${library} PRIVATE -w)
endforeach()
