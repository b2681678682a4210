# The parts of the tree and the arrows between them: which part may include
# from which. This table is the one statement of the layering; the build
# enforces it and tests/layering/Layering_test.cpp checks every file of the
# tree against it (the table is written to <build>/parts.txt for that test).
#
# Every include names its folder from the top of the tree ("sim/Platform.h"),
# so the source tree cannot be an include directory: it would show every
# folder to every file. Each part has an include root of its own instead,
# <build>/parts/<part>, which holds one link, <folder> -> the source folder. A
# target is given the roots of its part and of every part that part sees
# (sip_use_part), and nothing else of the tree: an include of another part's
# header is not found, and the host build stops there,
#   silicon/LegacyVga.cpp:10:10: fatal error: sim/Platform.h: No such file or directory
# Links carry no include directories of the tree from one target to another:
# each target sees what its part sees, whatever it links.
#
# FREESTANDING parts are compiled without the C++ library's headers in the
# host build too (-nostdinc++), as they are in the IA-32 image: the C
# headers <stdint.h> and <stddef.h> are what they use.
#
# Debug information and __FILE__ name the source folders, not the roots
# (-ffile-prefix-map), so the debugger and every message point at the sources.

set(SIP_PARTS_DIR ${CMAKE_BINARY_DIR}/parts)
set(SIP_PARTS_FILE ${CMAKE_BINARY_DIR}/parts.txt)
set_property(GLOBAL PROPERTY SIP_PARTS)

# sip_part(<folder> [FREESTANDING] [SEES <folder>...]): the part in <folder>
# (a folder of the tree, nested ones included), and the parts it sees, each
# with everything that part sees. A part sees itself; parts are declared after
# the parts they see.
function(sip_part folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FREESTANDING" "" "SEES")
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "sip_part(${folder}): no such folder")
  endif()
  string(REPLACE "/" "-" key ${folder})
  set(root ${SIP_PARTS_DIR}/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)

  set(closure ${folder})
  foreach(seen IN LISTS arg_SEES)
    get_property(known GLOBAL PROPERTY SIP_PART_CLOSURE_${seen} SET)
    if(NOT known)
      message(FATAL_ERROR "sip_part(${folder}): ${seen} is not declared before it")
    endif()
    get_property(seen_closure GLOBAL PROPERTY SIP_PART_CLOSURE_${seen})
    list(APPEND closure ${seen_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY SIP_PART_CLOSURE_${folder} ${closure})
  set_property(GLOBAL PROPERTY SIP_PART_ROOT_${folder} ${root})
  set_property(GLOBAL PROPERTY SIP_PART_FREESTANDING_${folder} ${arg_FREESTANDING})
  set_property(GLOBAL APPEND PROPERTY SIP_PARTS ${folder})

  set(kind hosted)
  if(arg_FREESTANDING)
    set(kind freestanding)
  endif()
  string(JOIN " " line ${folder} ${kind} ${arg_SEES})
  set_property(GLOBAL APPEND PROPERTY SIP_PART_LINES "${line}")
endfunction()

# sip_part_flags(<out> <folder>... [CLANG]): the compiler flags that give the
# parts' view of the tree: -I of every root they see and the prefix maps back
# to the sources (with clang's coverage map too, for CLANG or a clang host
# compiler), and -nostdinc++ when one of them is freestanding.
function(sip_part_flags out)
  set(clang FALSE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR "CLANG" IN_LIST ARGN)
    set(clang TRUE)
  endif()
  list(REMOVE_ITEM ARGN CLANG)
  set(flags)
  set(seen)
  set(freestanding FALSE)
  foreach(folder IN LISTS ARGN)
    get_property(closure GLOBAL PROPERTY SIP_PART_CLOSURE_${folder})
    if(NOT closure)
      message(FATAL_ERROR "sip_part_flags: ${folder} is no part")
    endif()
    list(APPEND seen ${closure})
    get_property(own GLOBAL PROPERTY SIP_PART_FREESTANDING_${folder})
    if(own)
      set(freestanding TRUE)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES seen)
  foreach(folder IN LISTS seen)
    get_property(root GLOBAL PROPERTY SIP_PART_ROOT_${folder})
    list(APPEND flags -I${root} -ffile-prefix-map=${root}=${CMAKE_SOURCE_DIR})
    if(clang)
      list(APPEND flags -fcoverage-prefix-map=${root}=${CMAKE_SOURCE_DIR})
    endif()
  endforeach()
  if(freestanding)
    list(APPEND flags -nostdinc++)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# sip_use_part(<target> <folder>...): the target's sources belong to these
# parts (a test program may hold the tests of several folders) and see what
# they see.
function(sip_use_part target)
  sip_part_flags(flags ${ARGN})
  set(includes ${flags})
  list(FILTER includes INCLUDE REGEX "^-I")
  list(TRANSFORM includes REPLACE "^-I" "")
  list(FILTER flags EXCLUDE REGEX "^-I")
  target_include_directories(${target} PRIVATE ${includes})
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# sip_part_of(<out> <file>): the part a source file of the tree belongs to,
# the deepest declared folder that holds it.
function(sip_part_of out file)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
  get_property(parts GLOBAL PROPERTY SIP_PARTS)
  set(best)
  set(best_length 0)
  foreach(folder IN LISTS parts)
    string(LENGTH ${folder} length)
    string(SUBSTRING "${relative}" 0 ${length} head)
    if(head STREQUAL folder AND length GREATER best_length)
      string(SUBSTRING "${relative}" ${length} 1 next)
      if(next STREQUAL "/")
        set(best ${folder})
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  if(NOT best)
    message(FATAL_ERROR "${relative} belongs to no part (cmake/Parts.cmake)")
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# The module, in the line its folders form (docs/architecture.md).
sip_part(base FREESTANDING)
sip_part(platform FREESTANDING SEES base)
sip_part(services FREESTANDING SEES platform)
sip_part(silicon FREESTANDING SEES services)
sip_part(module FREESTANDING SEES silicon)

# The bench. What its hosted parts share (the little-endian reader, hex text)
# and the GUIDs it names (macros, for its freestanding code too) depend on
# nothing. The simulator and the image's build tools both stand on the
# module's side, apart from each other; the engine of the image on both;
# coverage on the engine; the command line and its views on all of them.
sip_part(common)
sip_part(sim/pi FREESTANDING)
sip_part(sim SEES module common sim/pi)
sip_part(image SEES module common)
sip_part(emu/pei FREESTANDING SEES base sim/pi)  # the board producer PEIM, built for IA-32
sip_part(emu SEES sim image emu/pei)
sip_part(coverage SEES emu)
sip_part(tools SEES coverage)
sip_part(bench SEES tools)

# The tests: tests/ holds the whole-boot tests and the helpers every folder's
# tests share; each folder's tests see their folder and those.
sip_part(tests SEES emu)
sip_part(base/tests SEES base tests)
sip_part(platform/tests SEES platform tests)
sip_part(services/tests SEES services tests)
sip_part(silicon/tests SEES silicon tests)
sip_part(module/tests SEES module tests)
sip_part(sim/tests SEES sim tests)
sip_part(image/tests SEES image tests)
sip_part(image/tests/tiny FREESTANDING SEES sim/pi)  # a small IA-32 image of the engine's tests
sip_part(emu/tests SEES emu tests)
sip_part(coverage/tests SEES coverage tests)
sip_part(tools/tests SEES tools tests)
sip_part(fuzz SEES tools tests)

get_property(SIP_PART_LINES GLOBAL PROPERTY SIP_PART_LINES)
list(JOIN SIP_PART_LINES "\n" SIP_PART_TEXT)
file(CONFIGURE OUTPUT ${SIP_PARTS_FILE} CONTENT
  "# folder, freestanding or hosted, the parts it sees (cmake/Parts.cmake)\n${SIP_PART_TEXT}\n")
