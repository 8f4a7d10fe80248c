# Flags and the image helper shared by both builds.

set(FIRMWARE_COMPILE_OPTIONS -Wall -Wextra -Wno-missing-field-initializers -fno-exceptions -fno-rtti -fno-builtin-printf)
set(FIRMWARE_DEFINITIONS)
set(FIRMWARE_INCLUDES
  ${CMAKE_SOURCE_DIR}/platform/device
  ${CMAKE_SOURCE_DIR}/platform/hal
  ${CMAKE_SOURCE_DIR}/platform/startup
  ${CMAKE_SOURCE_DIR}/platform/lan8742
  ${CMAKE_SOURCE_DIR}/board)

if(FIRMWARE_BUILD STREQUAL "arm")
  list(APPEND FIRMWARE_COMPILE_OPTIONS -Os -g3 -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su
       -fno-threadsafe-statics -fno-use-cxa-atexit)
else()
  # Native width; a non-PIE link keeps every object the firmware can hand to
  # a DMA below 4 GB, where a 32-bit address register can hold it.
  set(HOST_FLAGS -fno-pie -no-pie)
  if(SIM_SANITIZE)
    list(APPEND HOST_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  endif()
  add_compile_options(${HOST_FLAGS})
  add_link_options(${HOST_FLAGS})
  # The Ethernet DMA's memory above the variables, as on the chip.
  add_link_options(-Wl,-T,${CMAKE_SOURCE_DIR}/platform/startup/ld/host_eth.ld)
  list(APPEND FIRMWARE_DEFINITIONS PLATFORM_SIM)
  list(APPEND FIRMWARE_COMPILE_OPTIONS -include ${CMAKE_SOURCE_DIR}/platform/stdio/firmware_names.h)
endif()

# Applies the firmware flags to a target's sources.
function(firmware_target target)
  target_compile_options(${target} PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${FIRMWARE_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${FIRMWARE_INCLUDES})
endfunction()

# add_firmware_image(NAME LAYOUT dtcm|axisram STACK bytes SOURCES ... BOARD ... [LIBS ...] [DEVICES ...])
# The chip build gives NAME.elf/.bin/.hex/.map and a size report; the
# virtual board build gives the program NAME. DEVICES names the board's
# devices the image works with (qspi, sd, codec, sai, dma, analog, wwdg,
# eth, button): the program takes and lists their options besides the
# board's own.
function(add_firmware_image name)
  cmake_parse_arguments(IMG "" "LAYOUT;STACK" "SOURCES;BOARD;LIBS;INCLUDES;DEVICES" ${ARGN})
  list(TRANSFORM IMG_BOARD PREPEND ${CMAKE_SOURCE_DIR}/board/)
  set(image_dir ${CMAKE_SOURCE_DIR}/${name})
  if(FIRMWARE_BUILD STREQUAL "arm")
    set(target ${name}.elf)
    add_executable(${target} ${IMG_SOURCES} ${IMG_BOARD} $<TARGET_OBJECTS:platform> $<TARGET_OBJECTS:platform_arm>)
    target_link_options(${target} PRIVATE
      -L${CMAKE_SOURCE_DIR}/platform/startup/ld -T${IMG_LAYOUT}.ld
      -Wl,--defsym=__stack_size=${IMG_STACK} -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map
      -Wl,--print-memory-usage)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.bin
      COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.hex
      COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:${target}> > ${CMAKE_BINARY_DIR}/${name}.size.txt
      COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    # The image's firmware, compiled once: its program and its tests link
    # these objects, and reach its headers and libraries through them.
    set(firmware ${name}_firmware)
    add_library(${firmware} OBJECT ${IMG_SOURCES} ${IMG_BOARD})
    firmware_target(${firmware})
    target_include_directories(${firmware} PUBLIC ${image_dir} ${IMG_INCLUDES})
    if(IMG_LIBS)
      target_link_libraries(${firmware} PUBLIC ${IMG_LIBS})
    endif()
    # The image's main becomes a function the board calls at each boot.
    set_source_files_properties(${image_dir}/main.cpp TARGET_DIRECTORY ${firmware}
                                PROPERTIES COMPILE_DEFINITIONS main=image_main)
    set(target ${name})
    add_executable(${target} $<TARGET_OBJECTS:platform> $<TARGET_OBJECTS:sim> ${CMAKE_SOURCE_DIR}/sim/src/program.cpp)
    target_link_libraries(${target} PRIVATE ${firmware})
    # The devices the program takes options for, in a source of its own.
    list(JOIN IMG_DEVICES " " devices)
    set(devices_source ${CMAKE_BINARY_DIR}/image_devices/${name}.cpp)
    file(CONFIGURE OUTPUT ${devices_source}
         CONTENT "extern const char sim_image_devices[] = \"${devices}\";\n")
    target_sources(${target} PRIVATE ${devices_source})
    # The same image's chip build, run under emulation with the same devices.
    if(COMMAND emu_launcher)
      emu_launcher(${name} "${devices}")
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/sim/include)
  endif()
  firmware_target(${target})
  target_include_directories(${target} PRIVATE ${image_dir} ${IMG_INCLUDES})
  if(IMG_LIBS)
    target_link_libraries(${target} PRIVATE ${IMG_LIBS})
  endif()
endfunction()
