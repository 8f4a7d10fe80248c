# The clip is generated at build time: a C++ source with the WaveData array
# for the image, and the same bytes as a .wav file that the tests compare
# the board's audio output with.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(SAI_WAVE_SOURCE ${CMAKE_BINARY_DIR}/sai_clip/wave_data.cpp)
set(SAI_CLIP_WAV ${CMAKE_BINARY_DIR}/sai_clip/clip.wav)
add_custom_command(
  OUTPUT ${SAI_WAVE_SOURCE} ${SAI_CLIP_WAV}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sai_clip
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/SAI/WM8960/make_wave_data.py ${SAI_WAVE_SOURCE} ${SAI_CLIP_WAV}
  DEPENDS ${CMAKE_SOURCE_DIR}/SAI/WM8960/make_wave_data.py
  COMMENT "Generating the SAI clip"
  VERBATIM)
add_custom_target(sai_clip DEPENDS ${SAI_WAVE_SOURCE} ${SAI_CLIP_WAV})

add_firmware_image(SAI
  LAYOUT axisram STACK 1024 DEVICES codec sai dma
  SOURCES SAI/main.cpp SAI/gpio.cpp SAI/sai.cpp SAI/i2c.cpp SAI/WM8960/WM8960.cpp SAI/stm32h7xx_it.cpp
          ${SAI_WAVE_SOURCE}
  BOARD usart.cpp stm32h7xx_it.cpp stm32h7xx_hal_msp.cpp clock_config.cpp error_handler_empty.cpp dma.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/SAI/WM8960)
