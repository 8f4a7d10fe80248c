// What every image provides to the shared board support and to its own main:
// its set-up, its clock tree, its port clocks and its error hook.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the image's clock tree (board/clock_config.h gives the variants).
void SystemClock_Config(void);

// Switches on the image's GPIO port clocks and sets up the pins that no
// peripheral's low-level hook owns.
void MX_GPIO_Init(void);

// main's set-up: every step main takes before its banner, in main's order.
// main takes them all (`last` null). A test brings its board up through the
// same steps, and may stop after any step from SystemClock_Config on.
void image_setup(void (*last)(void));

// Called by set-up code when a driver call does not return HAL_OK. Its body
// belongs to the image: empty (board/error_handler_empty.cpp), or the image's own.
void Error_Handler(void);

#ifdef __cplusplus
}

// Takes the set-up steps in their order and stops after `last`; true when it
// stopped there, false when it took them all.
template <void (*... Steps)(void)>
inline bool run_setup_steps(void (*last)(void))
{
    return ((Steps(), Steps == last) || ...);
}
#endif
