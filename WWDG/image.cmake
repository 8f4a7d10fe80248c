add_firmware_image(WWDG
  LAYOUT dtcm STACK 1024 DEVICES wwdg
  SOURCES WWDG/main.cpp WWDG/gpio.cpp WWDG/wwdg.cpp WWDG/stm32h7xx_it.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp error_handler_empty.cpp)
