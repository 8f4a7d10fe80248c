/* Host programs: the Ethernet DMA's rings and receive buffers after every
   other variable, as on the chip, where D2 SRAM3 lies above AXI SRAM. lwIP
   moves a received frame's payload pointer back over its headers only when
   the buffer lies above the frame's record (the ICMP port-unreachable
   message quotes the headers so); with the sections where the host's
   default layout puts them, below the records, that move fails. Added to
   the host's own layout, not in place of it. The symbols around them tell
   the board's memory port which objects stand for D2 SRAM3, whose clock
   the firmware must switch on before the DMA reaches them. */
SECTIONS
{
    .eth_rx_descriptors (NOLOAD) : { __d2_sram3_start = .; *(.eth_rx_descriptors) }
    .eth_tx_descriptors (NOLOAD) : { *(.eth_tx_descriptors) }
    .eth_rx_buffers (NOLOAD) : { *(.eth_rx_buffers) __d2_sram3_end = .; }
}
INSERT AFTER .bss;
