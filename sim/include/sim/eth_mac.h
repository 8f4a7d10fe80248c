// The Ethernet MAC with its MTL queues and DMA channel, as far as a firmware
// sees them, through its pins (RMII and MDIO on alternate function 11, their
// ports clocked: off them, MDIO reads all ones and no frame crosses):
// - station management: MDIO frames to the PHY at the MDC clock its divider
//   gives from HCLK, so a transaction takes its real time;
// - software reset (DMAMR.SWR), which ends only while the RMII reference
//   clock runs (--eth-reset-stuck: it never does);
// - transmit: descriptors walked from the current one up to the tail
//   pointer, buffers gathered into a frame, source address insertion or
//   replacement, IPv4 header and TCP/UDP/ICMP checksum insertion, pad and
//   CRC, the frame on the cable for the time its bits take, then the
//   descriptors closed;
// - receive: CRC check, address filter, giant and watchdog limits, checksum
//   offload with its drops, pad/CRC stripping, the frame written into the
//   buffers of the receive descriptors the DMA owns, spread over several
//   when longer than one;
// - the channel's status and interrupt enables with the ETH interrupt line,
//   the missed-frame counter, the fatal bus error.
//
// Simplifications, each chosen so the firmware sees what the chip would
// show it: the transmit queue holds the frame on the cable (or waiting while
// the transmitter is off) and, with OSF, the next one; the receive queue
// holds nothing: a frame that finds too few receive descriptors is dropped
// whole at once. Context
// descriptors, TCP segmentation, VLAN insertion, time stamps, IPv6 checksums,
// loopback, flow control, MMC counters and the source-address, VLAN and L3/L4
// filters are not modeled (each says so when used).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/eth_wire.h"
#include "sim/mdio_bus.h"
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"

namespace sim {

class EthMac : public Peripheral, public EthPort {
public:
    // Software reset: a few hundred cycles of the 50 MHz reference clock.
    static constexpr Time kResetTime = 2560 * kNs;

    EthMac(Board& board, const Block& block);
    ~EthMac() override;
    const char* name() const override { return "ETH"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    void frame_from_wire(const EthBytes& frame) override;
    unsigned mac_mbps() const override;

    // Puts a PHY on the MDIO bus (nullptr: none) and the cable behind it on
    // the RMII; the board's wiring owns both.
    void attach(MdioDevice* phy, EthWire* wire)
    {
        phy_ = phy;
        wire_ = wire;
    }
    MdioDevice* phy() { return phy_; }
    EthWire& wire() { return *wire_; }
    // MDIO frames ended so far, and when the last one did.
    uint32_t frames() const { return mdio_frames_; }
    Time last_frame_end() const { return last_mdio_end_; }

    // What became of the frames, for tests and the summary of a run.
    struct Stats {
        uint64_t tx_frames = 0;           // put on the cable (whether or not a link took them)
        uint64_t tx_flushed = 0;          // dropped by a transmit queue flush
        uint64_t rx_frames = 0;           // written to memory
        uint64_t rx_off = 0;              // arrived with the receiver off
        uint64_t rx_bad_fcs = 0;          // CRC error or shorter than 64 bytes
        uint64_t rx_filtered = 0;         // not for this station
        uint64_t rx_errors = 0;           // dropped by the receive queue: watchdog cut-off
        uint64_t rx_bad_checksum = 0;     // dropped by the receive queue: IP header or payload checksum
        uint64_t rx_dma_stopped = 0;      // receive DMA not running
        uint64_t rx_no_descriptor = 0;    // too few receive descriptors owned by the DMA
    };
    const Stats& stats() const { return stats_; }

private:
    struct Desc {
        uint32_t w[4];
    };
    struct TxFrame {
        std::vector<uint32_t> descs;  // first to last
        EthBytes bytes;               // as it goes on the cable, FCS included
        uint32_t status = 0;          // TDES3 error bits of the last descriptor
        bool ioc = false;
        Time ready = 0;               // whole in the queue (store and forward)
    };

    static std::span<const Register<EthMac>> registers();
    template <void (EthMac::*Act)(uint32_t before, uint32_t now)>
    void effect(uint32_t offset, uint32_t value);
    void write_mdio(uint32_t offset, uint32_t value);
    uint32_t read_mdioar(uint32_t offset);
    uint32_t read_dmaisr(uint32_t offset);
    uint32_t read_dmadsr(uint32_t offset);
    uint32_t read_txqdr(uint32_t offset);
    uint32_t read_rxqmpocr(uint32_t offset);
    uint32_t read_dmacsr(uint32_t offset);
    uint32_t read_dmacmfcr(uint32_t offset);
    void maccr_written(uint32_t before, uint32_t now);
    void macpfr_written(uint32_t before, uint32_t now);
    void maca0hr_written(uint32_t before, uint32_t now);
    void txqomr_written(uint32_t before, uint32_t now);
    void dmamr_written(uint32_t before, uint32_t now);
    void txcr_written(uint32_t before, uint32_t now);
    void rxcr_written(uint32_t before, uint32_t now);
    void txdlar_written(uint32_t before, uint32_t now);
    void rxdlar_written(uint32_t before, uint32_t now);
    void txdtpr_written(uint32_t before, uint32_t now);
    void rxdtpr_written(uint32_t before, uint32_t now);
    void irq_written(uint32_t before, uint32_t now);

    void software_reset();
    void end_reset();
    void update_irq();
    uint32_t status_with_summaries() const;
    void fatal_bus_error(uint32_t address);

    uint32_t stride() const;
    uint32_t next_desc(uint32_t address, uint32_t base, uint32_t ring_reg) const;
    bool read_desc(uint32_t address, Desc& d);
    bool write_desc(uint32_t address, const Desc& d);

    bool tx_runs() const;
    void tx_kick();
    bool tx_fetch();
    void tx_start();
    void tx_done();
    void tx_close(const TxFrame& f, uint32_t status);
    void tx_flush();
    void build_frame(TxFrame& f, uint32_t first_tdes3);

    bool rx_runs() const;
    bool address_filter(const EthBytes& frame, uint32_t& rdes2) const;
    void rx_missed();
    void rx_write(const EthBytes& data, uint32_t rdes1, uint32_t rdes2, uint32_t rdes3_status);

    void start_mdio_frame();
    void end_mdio_frame();
    bool mdio_busy() const { return mdio_timer_.armed() || mdio_stuck_; }

    static constexpr uint32_t kMdioFrameBits = 64;  // 32 preamble bits and a 32-bit frame

    const Block& row_;
    MdioDevice* phy_ = nullptr;
    EthWire* wire_ = nullptr;
    RegisterFile<EthMac> regs_{*this, registers()};

    bool ref_clock_ = true;  // the RMII reference clock runs: a software reset can end
    Timer reset_timer_;
    bool fatal_ = false;     // a fatal bus error stopped the channel until a software reset

    uint32_t tx_cur_ = 0, rx_cur_ = 0;          // current descriptors
    uint32_t tx_buf_ = 0, rx_buf_ = 0;          // current buffers
    bool tx_suspended_ = false;                 // a descriptor the CPU owns: waits for a tail write
    bool rx_suspended_ = false;
    std::deque<TxFrame> tx_queue_;              // frames the transmit queue holds, oldest first
    bool tx_on_cable_ = false;                  // the oldest is going out
    Time tx_line_free_ = 0;                     // end of the last frame's inter-packet gap
    Timer tx_timer_;
    uint32_t missed_ = 0;                       // DMACMFCR
    uint32_t overflows_ = 0;                    // MTLRXQMPOCR overflow count
    bool warned_context_ = false, warned_tso_ = false, warned_ipv6_ = false, warned_rbsz_ = false;

    Timer mdio_timer_;
    uint32_t mdio_frames_ = 0;
    Time mdio_stuck_from_ = kNever;  // MDC stops: frames started from then on never end
    bool mdio_stuck_ = false;
    Time last_mdio_end_ = 0;

    Stats stats_;
    PinGate pins_;
};

}  // namespace sim
