// Board constants the drivers need: oscillator frequencies and time-outs.
#pragma once

#define HSE_VALUE 8000000UL       // the board's crystal
#define HSI_VALUE 64000000UL
#define CSI_VALUE 4000000UL
#define HSE_STARTUP_TIMEOUT 100UL // ms
#define TICK_INT_PRIORITY 0UL     // the 1 ms tick preempts everything the images install
