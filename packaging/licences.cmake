# The licences of what is linked into the shipped binaries (vorl-cli and
# libvorl), found by walking their link closure, so a library added to a
# target cannot ship without its licence: an item linked in that the table
# below does not know stops the configure step.
#
# vorl_shipped_licences(<out> <binary>...) sets <out> to a list of NAME=FILE
# pairs, the licence of each library whose code ends up inside the binaries
# (compiled from source, static, or header-only). Shared libraries of the
# system's packages carry their licence in their own package, and the
# operating system's libraries need none.

# Each linked item (a target, after aliases, or a library file's name) and
# what ships with it: "system" (the operating system's), "package" (a shared
# library of a Debian package) or NAME=FILE of its licence text.
set(vorl_licence_table
    "PkgConfig::LIBUDEV=package"
    "libudev.so=package"
    "fmt::fmt=package"
    "libfmt.so=package"
    "PkgConfig::RE2=package"
    "libre2.so=package"
    "ZLIB::ZLIB=package"
    "libz.so=package"
    "tomlplusplus::tomlplusplus=package"
    "libtomlplusplus.so=package"
    "libtomlplusplus.so.3=package"
    "shell32=system"
    "libvorl_hidapi_private.a=hidapi=${VORL_DEPS_DIR}/hidapi/LICENSE-bsd.txt"
    "Threads::Threads=system"
    "pthread=system"
    "dl=system"
    "bcrypt=system"
    "setupapi=system"
    "hid=system"
    "cfgmgr32=system"
    "ws2_32=system"
    "vorl_fmt=fmt=/usr/share/doc/libfmt-dev/copyright"
    "vorl_cli11=CLI11=/usr/share/doc/libcli11-dev/copyright"
    "CLI11::CLI11=CLI11=/usr/share/doc/libcli11-dev/copyright"
    "vorl_tomlplusplus=toml++=/usr/share/doc/libtomlplusplus-dev/copyright"
    "vorl_hidapi_windows=hidapi=${VORL_DEPS_DIR}/hidapi/LICENSE-bsd.txt"
    "vorl_re2=re2=${PROJECT_SOURCE_DIR}/deps/re2/LICENSE"
    "vorl_zlib=zlib=${VORL_DEPS_DIR}/zlib/LICENSE"
    "screen=FTXUI=${VORL_FTXUI_DIR}/LICENSE"
    "dom=FTXUI=${VORL_FTXUI_DIR}/LICENSE"
    "component=FTXUI=${VORL_FTXUI_DIR}/LICENSE")

# The project's own targets, made in its folders, are walked through, not
# licensed; the libraries the top folder's cmake/ makes (the Windows build's
# copies of fmt, CLI11, hidapi and RE2) and those of deps/ are not its own.
function(vorl_is_own_target target out)
  get_target_property(source_dir ${target} SOURCE_DIR)
  string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/" at_project)
  string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/deps/" at_deps)
  string(FIND "${source_dir}/" "${VORL_FTXUI_DIR}/" at_ftxui)
  if(at_project EQUAL 0 AND NOT at_deps EQUAL 0 AND NOT at_ftxui EQUAL 0
     AND NOT source_dir STREQUAL PROJECT_SOURCE_DIR)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A library file as the table names it: by its name up to ".so".
function(vorl_file_name item out)
  get_filename_component(file_name "${item}" NAME)
  string(REGEX REPLACE "\\.so(\\..*)?$" ".so" file_name "${file_name}")
  set(${out} ${file_name} PARENT_SCOPE)
endfunction()

# Every item linked into `target`, through the project's own libraries.
function(vorl_link_closure target out)
  set(pending ${target})
  set(seen)
  set(found)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(items)
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${current} ${property})
      if(more)
        list(APPEND items ${more})
      endif()
    endforeach()
    foreach(item IN LISTS items)
      # $<LINK_ONLY:x> is x; other generator expressions (compile-only
      # conditions) name nothing linked.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "^\\$<" OR item MATCHES "^-")
        continue()
      endif()
      if(NOT TARGET ${item})
        vorl_file_name(${item} name)
        list(APPEND found ${name})
        continue()
      endif()
      # A target by the name it was made under, past its alias; the table
      # names it so.
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        # Its own links are walked too: a project library's, and a
        # third-party library's built here.
        list(APPEND pending ${item})
        vorl_is_own_target(${item} own)
        if(own)
          continue()
        endif()
      endif()
      list(APPEND found ${item})
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vorl_shipped_licences out)
  set(licences)
  foreach(binary IN LISTS ARGN)
    vorl_link_closure(${binary} linked)
    foreach(name IN LISTS linked)
      set(entry)
      foreach(row IN LISTS vorl_licence_table)
        if(row MATCHES "^([^=]+)=(.*)$" AND CMAKE_MATCH_1 STREQUAL name)
          set(entry ${CMAKE_MATCH_2})
          break()
        endif()
      endforeach()
      if(NOT entry)
        message(FATAL_ERROR "${name} is linked into ${binary}, but packaging/licences.cmake knows no licence "
                            "for it: add it to vorl_licence_table")
      endif()
      if(entry STREQUAL "system" OR entry STREQUAL "package")
        continue()
      endif()
      string(REGEX REPLACE "^[^=]+=" "" file "${entry}")
      if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the licence of ${name} (${entry}) is missing; scripts/install-deps fetches it")
      endif()
      list(APPEND licences ${entry})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES licences)
  list(SORT licences)
  set(${out} ${licences} PARENT_SCOPE)
endfunction()
