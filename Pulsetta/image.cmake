add_firmware_image(Pulsetta
  LAYOUT dtcm STACK 1024
  SOURCES Pulsetta/main.cpp Pulsetta/gpio.cpp Pulsetta/tim.cpp Pulsetta/stm32h7xx_it.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp error_handler_empty.cpp)
