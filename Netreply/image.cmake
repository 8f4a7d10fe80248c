# lwIP is built for this image alone, with its configuration.
include(${CMAKE_SOURCE_DIR}/cmake/lwip.cmake)

# The D2 SRAM3 placements of the Ethernet descriptors and receive buffers
# come with the axisram_eth layout.
add_firmware_image(Netreply
  LAYOUT axisram_eth STACK 2048 DEVICES eth button
  SOURCES Netreply/main.cpp Netreply/gpio.cpp Netreply/lwip.cpp Netreply/ethernetif.cpp
          Netreply/LwIP_UDP/netreply.cpp Netreply/stm32h7xx_it.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp
  LIBS lwip
  INCLUDES ${CMAKE_SOURCE_DIR}/Netreply/LwIP_UDP)
