add_firmware_image(OPAMP
  LAYOUT axisram STACK 1024 DEVICES analog dma
  SOURCES OPAMP/main.cpp OPAMP/gpio.cpp OPAMP/adc.cpp OPAMP/dac.cpp OPAMP/opamp.cpp OPAMP/stm32h7xx_it.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp error_handler_empty.cpp dma.cpp)
