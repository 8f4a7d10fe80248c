add_firmware_image(QuadSPI
  LAYOUT dtcm STACK 1024 DEVICES qspi
  SOURCES QuadSPI/main.cpp QuadSPI/gpio.cpp QuadSPI/quadspi.cpp QuadSPI/BSP/bsp_qspi.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp error_handler_empty.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/QuadSPI/BSP)
