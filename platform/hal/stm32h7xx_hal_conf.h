// Board constants the drivers need: oscillator frequencies and time-outs.
#pragma once

#define HSE_VALUE 8000000U       // the board's crystal
#define HSI_VALUE 64000000U
#define CSI_VALUE 4000000U
#define HSE_STARTUP_TIMEOUT 100U // ms
#define TICK_INT_PRIORITY 0U     // the 1 ms tick preempts everything the images install
