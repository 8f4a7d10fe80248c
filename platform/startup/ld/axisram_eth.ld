/* Data and stack in AXI SRAM, and the Ethernet DMA's descriptor rings and
   receive buffers at fixed addresses in D2 SRAM3 (Netreply). The memory
   protection set-up of the image relies on these addresses: its first
   region makes 0x30040000-0x300400FF, the two rings, device memory. */
MEMORY
{
    ER_IROM1 (rx)  : ORIGIN = 0x08000000, LENGTH = 2048K
    RW_IRAM2 (rwx) : ORIGIN = 0x24000000, LENGTH = 512K
    RW_SRAM3 (rw)  : ORIGIN = 0x30040000, LENGTH = 32K
}
REGION_ALIAS("RAM", RW_IRAM2);
INCLUDE sections.ld

/* NOLOAD: the start-up neither copies nor clears them; the Ethernet set-up
   writes them before the DMA runs. */
SECTIONS
{
    .eth_rx_descriptors 0x30040000 (NOLOAD) : { *(.eth_rx_descriptors) } > RW_SRAM3
    .eth_tx_descriptors 0x30040060 (NOLOAD) : { *(.eth_tx_descriptors) } > RW_SRAM3
    .eth_rx_buffers 0x30040200 (NOLOAD) : { *(.eth_rx_buffers) } > RW_SRAM3
}
ASSERT(SIZEOF(.eth_rx_descriptors) <= 0x60, "receive descriptors overlap the transmit ring")
ASSERT(ADDR(.eth_tx_descriptors) + SIZEOF(.eth_tx_descriptors) <= 0x30040100, "descriptors outside the device-memory region")
