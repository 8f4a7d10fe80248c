add_firmware_image(SDMMC
  LAYOUT axisram STACK 4096 DEVICES sd
  SOURCES SDMMC/main.cpp SDMMC/gpio.cpp SDMMC/sdmmc.cpp SDMMC/mdma.cpp SDMMC/bsp_driver_sd.cpp
          SDMMC/sd_diskio.cpp SDMMC/fatfs.cpp SDMMC/ff_gen_drv.cpp SDMMC/diskio.cpp SDMMC/stm32h7xx_it.cpp
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp
  LIBS fatfs)
