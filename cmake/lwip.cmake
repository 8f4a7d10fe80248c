# lwIP 2.1.3 from Debian's source package (fetched by scripts/setup into
# .deps/, never committed), built unchanged as C with the Netreply image's
# lwipopts.h and arch/cc.h. Only the core, IPv4 and Ethernet sources the
# image's configuration uses.
set(LWIP_DIR ${CMAKE_SOURCE_DIR}/.deps/lwip/current)
if(NOT EXISTS ${LWIP_DIR}/src/core/init.c)
  message(FATAL_ERROR "lwIP source not found in ${LWIP_DIR}: run scripts/setup")
endif()

set(LWIP_SOURCES
  src/core/def.c
  src/core/inet_chksum.c
  src/core/init.c
  src/core/ip.c
  src/core/mem.c
  src/core/memp.c
  src/core/netif.c
  src/core/pbuf.c
  src/core/tcp.c
  src/core/tcp_in.c
  src/core/tcp_out.c
  src/core/timeouts.c
  src/core/udp.c
  src/core/ipv4/etharp.c
  src/core/ipv4/icmp.c
  src/core/ipv4/ip4.c
  src/core/ipv4/ip4_addr.c
  src/core/ipv4/ip4_frag.c
  src/netif/ethernet.c)
list(TRANSFORM LWIP_SOURCES PREPEND ${LWIP_DIR}/)

# The firmware's flags, less those that only C++ knows.
set(LWIP_COMPILE_OPTIONS ${FIRMWARE_COMPILE_OPTIONS})
list(REMOVE_ITEM LWIP_COMPILE_OPTIONS -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)
# Assertion lines name lwIP's files from lwIP's own top, not this machine's.
list(APPEND LWIP_COMPILE_OPTIONS -fmacro-prefix-map=${LWIP_DIR}/=lwip/)

add_library(lwip OBJECT ${LWIP_SOURCES})
set_target_properties(lwip PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(lwip PRIVATE ${LWIP_COMPILE_OPTIONS})
target_compile_definitions(lwip PRIVATE ${FIRMWARE_DEFINITIONS})
# lwIP's headers, then the image's configuration (lwipopts.h, arch/cc.h).
target_include_directories(lwip PUBLIC ${LWIP_DIR}/src/include ${CMAKE_SOURCE_DIR}/Netreply)
