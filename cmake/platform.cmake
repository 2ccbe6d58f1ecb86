# The platform this tree is built for, decided here once. VORL_PLATFORM is
# linux or windows; code that differs between the two sits in files named
# after it: <name>_linux.cpp and <name>_windows.cpp for a single file
# (vorl_platform_sources), a folder linux/ or windows/ for a whole backend
# (hid/system). VORL_UNDER_WINE says that the Windows programs built here
# run on this machine through Wine (a cross-build from Linux).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VORL_PLATFORM linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(VORL_PLATFORM windows)
else()
  message(FATAL_ERROR "vorl-cli builds for Linux and Windows, not for ${CMAKE_SYSTEM_NAME}")
endif()

if(VORL_PLATFORM STREQUAL "windows" AND CMAKE_CROSSCOMPILING)
  set(VORL_UNDER_WINE TRUE)
else()
  set(VORL_UNDER_WINE FALSE)
endif()

# Adds to `target` the sources given for this platform, each path (relative
# to the calling folder) with {platform} standing for the platform's name:
# vorl_platform_sources(t PRIVATE src/console_{platform}.cpp) adds
# src/console_linux.cpp on Linux, src/console_windows.cpp on Windows.
function(vorl_platform_sources target scope)
  foreach(source IN LISTS ARGN)
    string(REPLACE "{platform}" "${VORL_PLATFORM}" source "${source}")
    target_sources(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
endfunction()
