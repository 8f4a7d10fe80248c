/* Section placement shared by both data layouts. The including script
   defines the memory regions ER_IROM1 (flash) and RAM, and __stack_size. */

ENTRY(Reset_Handler)

SECTIONS
{
    .isr_vector ORIGIN(ER_IROM1) :
    {
        KEEP(*(.isr_vector))
    } > ER_IROM1

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > ER_IROM1

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > ER_IROM1

    /* Static constructors are not run by this start-up; an image must not
       need them, and the build checks that these stay empty. */
    .init_array : { KEEP(*(.init_array*)) } > ER_IROM1
    .fini_array : { KEEP(*(.fini_array*)) } > ER_IROM1

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > ER_IROM1
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* The stack sits right after the data; there is no heap. */
    .stack (NOLOAD) : ALIGN(8)
    {
        __stack_limit = .;
        . += __stack_size;
        . = ALIGN(8);
        __initial_sp = .;
    } > RAM

    __heap_start = __initial_sp;
    __heap_end = __initial_sp;

}
