/* Data and stack in DTCM (Pulsetta, QuadSPI, WWDG). */
MEMORY
{
    ER_IROM1 (rx)  : ORIGIN = 0x08000000, LENGTH = 2048K
    RW_IRAM1 (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}
REGION_ALIAS("RAM", RW_IRAM1);
INCLUDE sections.ld
