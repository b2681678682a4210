# Compile and link rules of the IA-32 image SiliconInitPei.efi.
#
# The module sources are compiled once more, freestanding, with clang for
# i686 (the host build uses the project compiler), together with the IA-32
# hardware access backend, and linked with lld-link into a PE32 that runs in
# place: only .text, .rdata, .data and .reloc, no timestamp, so rebuilds are
# byte-identical. Each object has its own command and depfile, so a change
# rebuilds only what it touches.
#
# The same objects are linked a second time with /debug:dwarf: that link is
# what image/ turns into the debug companion SiliconInitPei.debug and proves
# to hold the shipped bytes.

find_program(SIP_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(SIP_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(SIP_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(SIP_IMAGE_OBJECT_DIR ${SIP_IMAGE_DIR}/obj)
set(SIP_IMAGE_FILE ${SIP_IMAGE_DIR}/SiliconInitPei.efi)
set(SIP_IMAGE_MAP ${SIP_IMAGE_DIR}/SiliconInitPei.map)
set(SIP_IMAGE_DEBUG ${SIP_IMAGE_DIR}/SiliconInitPei.debug)
set(SIP_IMAGE_DWARF_LINK ${SIP_IMAGE_OBJECT_DIR}/SiliconInitPei.dwarf.efi)
set(SIP_IMAGE_DWARF_MAP ${SIP_IMAGE_OBJECT_DIR}/SiliconInitPei.dwarf.map)

# -Oz with link-time optimisation: the image is one unit, so the trivial
# access operations inline into their callers and internal functions pass
# their arguments in registers; the step functions stay out of line (SIP_STEP)
# and keep their names in the map. No jump tables: a switch becomes compares,
# which is smaller here and needs no relocated table in .rdata. Code for the
# i486 instruction set: without conditional moves the selects are branches,
# which are shorter here.
#
# With debug information (-g: functions, lines, parameters and locals), which
# the /debug:none link leaves out of the shipped image, so that a DWARF link
# of the same objects holds the same code. Without -g clang 14 does not
# generate the same code: at -Oz the stack adjustment after a call becomes
# `pop %reg` (1 byte) only where no debug value follows the call, and four
# such calls get `add $4, %esp` (3 bytes) with -g, 8 bytes of .text.
# -gline-tables-only gives the code without -g, but no parameters or locals.
set(SIP_IMAGE_CXX_FLAGS
  --target=i686-pc-windows-gnu -march=i486 -std=c++17 -Oz -flto -g -fno-jump-tables -ffreestanding
  -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -mno-stack-arg-probe -mno-sse -mno-mmx -ffunction-sections
  -fdata-sections
  ${SIP_WARNINGS} -Wglobal-constructors -Wexit-time-destructors
  -DSIP_IMAGE -D${SIP_MODULE_DEFINITIONS})

set(SIP_IMAGE_LINK_FLAGS
  /nodefaultlib /entry:_ModuleEntryPoint /subsystem:efi_boot_service_driver /machine:x86
  /driver /filealign:0x20 /align:0x20 /base:0 /nxcompat:no /tsaware:no
  /opt:ref /opt:icf /timestamp:0)

# sip_compile_image_object(<source> <object> [flag...]): one source compiled
# for the image, seeing what its part sees (cmake/Parts.cmake), the flags
# after the image's own.
function(sip_compile_image_object source object)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  sip_part_of(part ${source})
  sip_part_flags(part_flags ${part} CLANG)
  get_filename_component(object_dir ${object} DIRECTORY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${SIP_CLANGXX} ${SIP_IMAGE_CXX_FLAGS} ${part_flags} ${ARGN} -MD -MF ${object}.d -c ${source}
            -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${relative} for the IA-32 image"
    VERBATIM)
endfunction()

# sip_link_image(<efi> <map> <dwarf-link> <dwarf-map> <object>...): the image
# linked /debug:none, and the same objects linked /debug:dwarf.
function(sip_link_image efi map dwarf dwarf_map)
  get_filename_component(name ${efi} NAME)
  add_custom_command(
    OUTPUT ${efi} ${map}
    COMMAND ${SIP_LLD_LINK} ${SIP_IMAGE_LINK_FLAGS} /debug:none /out:${efi} /map:${map} ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "Linking the IA-32 image ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${dwarf} ${dwarf_map}
    COMMAND ${SIP_LLD_LINK} ${SIP_IMAGE_LINK_FLAGS} /debug:dwarf /out:${dwarf} /map:${dwarf_map}
            ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "Linking ${name} with DWARF for its debug companion"
    VERBATIM)
endfunction()

set(SIP_IMAGE_SOURCES ${SIP_MODULE_SOURCES} ${SIP_IA32_BACKEND})
list(SORT SIP_IMAGE_SOURCES)

set(SIP_IMAGE_OBJECTS)
foreach(source IN LISTS SIP_IMAGE_SOURCES)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  string(REGEX REPLACE "\\.cpp$" ".obj" object_name ${relative})
  set(object ${SIP_IMAGE_OBJECT_DIR}/${object_name})
  sip_compile_image_object(${source} ${object})
  list(APPEND SIP_IMAGE_OBJECTS ${object})
endforeach()

sip_link_image(${SIP_IMAGE_FILE} ${SIP_IMAGE_MAP} ${SIP_IMAGE_DWARF_LINK} ${SIP_IMAGE_DWARF_MAP}
  ${SIP_IMAGE_OBJECTS})

add_custom_target(sip_image ALL DEPENDS ${SIP_IMAGE_FILE} ${SIP_IMAGE_MAP} ${SIP_IMAGE_DWARF_LINK}
  ${SIP_IMAGE_DWARF_MAP})
set_target_properties(sip_image PROPERTIES
  SIP_IMAGE_FILE ${SIP_IMAGE_FILE}
  SIP_IMAGE_MAP ${SIP_IMAGE_MAP}
  SIP_IMAGE_DEBUG ${SIP_IMAGE_DEBUG})
set_property(GLOBAL PROPERTY SIP_IMAGE_FILE ${SIP_IMAGE_FILE})
set_property(GLOBAL PROPERTY SIP_IMAGE_MAP ${SIP_IMAGE_MAP})
set_property(GLOBAL PROPERTY SIP_IMAGE_DEBUG ${SIP_IMAGE_DEBUG})
