// The board's devices, what they are attached to, the pins between the
// controllers and the devices, and which of the chip's models talk to each
// other (handed to each other here, once, as the board is made). The options that describe the board
// (--qspi-no-chip, --sd, --codec-absent, --phy-absent) are declared by the
// controllers whose bus they concern, so that --help lists them with that
// device.
#include "sim/board_wiring.h"

#include <cstdio>

#include <cstring>

#include "sim/adc.h"
#include "sim/analog.h"
#include "sim/board.h"
#include "sim/button.h"
#include "sim/dma.h"
#include "sim/eth_mac.h"
#include "sim/eth_peer.h"
#include "sim/i2c.h"
#include "sim/lan8742.h"
#include "sim/pins.h"
#include "sim/quadspi.h"
#include "sim/sai.h"
#include "sim/sd_card.h"
#include "sim/sdmmc.h"
#include "sim/usart.h"
#include "sim/w25q128fv.h"
#include "sim/wm8960.h"

namespace sim {

namespace {
constexpr PinId PA(int n) { return {0, n}; }
constexpr PinId PB(int n) { return {1, n}; }
constexpr PinId PC(int n) { return {2, n}; }
constexpr PinId PD(int n) { return {3, n}; }
constexpr PinId PF(int n) { return {5, n}; }
constexpr PinId PG(int n) { return {6, n}; }

// The schematic: every controller signal the board routes to a device,
// with its pin and the function that connects it there. Some pins serve
// two controllers (port F carries the flash's data lines or the SAI's
// block B, PC4 the PHY's RXD0 or OPAMP1's output): an image uses one.
constexpr PinRoute kSchematic[] = {
    {"USART1", "TX", PA(9), 7},
    {"USART1", "RX", PA(10), 7},

    {"QUADSPI", "BK1_NCS", PB(6), 10},
    {"QUADSPI", "CLK", PB(2), 9},
    {"QUADSPI", "BK1_IO0", PF(8), 10},
    {"QUADSPI", "BK1_IO1", PF(9), 10},
    {"QUADSPI", "BK1_IO2", PF(7), 9},
    {"QUADSPI", "BK1_IO3", PF(6), 9},

    {"SDMMC1", "CK", PC(12), 12},
    {"SDMMC1", "CMD", PD(2), 12},
    {"SDMMC1", "D0", PC(8), 12},
    {"SDMMC1", "D1", PC(9), 12},
    {"SDMMC1", "D2", PC(10), 12},
    {"SDMMC1", "D3", PC(11), 12},

    {"SAI1", "SD_B", PF(6), 6},
    {"SAI1", "MCLK_B", PF(7), 6},
    {"SAI1", "SCK_B", PF(8), 6},
    {"SAI1", "FS_B", PF(9), 6},

    {"I2C1", "SCL", PB(8), 4},
    {"I2C1", "SDA", PB(9), 4},

    {"ETH", "MDC", PC(1), 11},
    {"ETH", "MDIO", PA(2), 11},
    {"ETH", "REF_CLK", PA(1), 11},
    {"ETH", "CRS_DV", PA(7), 11},
    {"ETH", "RXD0", PC(4), 11},
    {"ETH", "RXD1", PC(5), 11},
    {"ETH", "TX_EN", PB(11), 11},
    {"ETH", "TXD0", PG(13), 11},
    {"ETH", "TXD1", PG(14), 11},

    {"DAC1", "OUT1", PA(4), kAnalogPin},
    {"OPAMP1", "VOUT", PC(4), kAnalogPin},
    {"ADC1", "INP3", PA(6), kAnalogPin},
};
}  // namespace

std::span<const PinRoute> schematic() { return kSchematic; }

const PinRoute* find_route(const char* controller, const char* signal)
{
    for (const PinRoute& r : kSchematic) {
        if (std::strcmp(r.controller, controller) == 0 && std::strcmp(r.signal, signal) == 0) {
            return &r;
        }
    }
    return nullptr;
}

BoardWiring::BoardWiring(Board& board)
{
    const Settings& settings = board.settings();
    button_ = std::make_unique<Button>(board);
    if (Usart* console = board.model<Usart>("USART1")) {
        console->attach_console(board.outputs());
    }
    // Inside the chip: who requests transfers from DMA1, and what feeds the
    // op-amp and the converter.
    Dma1* dma = board.model<Dma1>("DMA1");
    const Dac* dac = board.model<Dac>("DAC1");
    Opamp* opamp = board.model<Opamp>("OPAMP");
    if (opamp != nullptr) {
        opamp->attach(dac);
    }
    if (Adc* adc = board.model<Adc>("ADC12")) {
        analog_ = std::make_unique<AnalogWiring>(board, dac, opamp);
        adc->attach(dma, analog_.get());
    }
    if (Sai1* sai = board.model<Sai1>("SAI1")) {
        sai->attach(dma);
    }
    if (EthMac* mac = board.model<EthMac>("ETH")) {
        if (settings.eth.phy) {
            phy_ = std::make_unique<Lan8742>(board);
        }
        wire_ = std::make_unique<EthWire>(board, phy_.get(), *mac);
        wire_->attach(make_network_peer(board));
        mac->attach(phy_.get(), wire_.get());
    }
    if (I2c* i2c = board.model<I2c>("I2C1")) {
        // An absent codec is one that is not on the bus: its trace is still
        // written, and stays empty.
        codec_ = std::make_unique<Wm8960>(board);
        if (settings.codec.present) {
            i2c->attach(*codec_);
        }
    }
    if (QuadSpi* qspi = board.model<QuadSpi>("QUADSPI")) {
        if (settings.qspi.chip) {
            flash_ = std::make_unique<W25q128fv>(board);
            qspi->attach(flash_.get());
        }
    }
    if (Sdmmc* sdmmc = board.model<Sdmmc>("SDMMC1")) {
        if (!settings.sd.image.empty()) {
            card_ = std::make_unique<SdCard>(board, settings.sd.image);
            sdmmc->attach(card_.get());
        } else if (settings.sd.slot_used && board.persistent().boots == 0) {
            // Not a warning: an empty slot is a scenario; but the firmware's
            // own messages do not tell it from a card that fails.
            std::fprintf(stderr, "sim: the SDMMC1 slot is empty: no card image was given (--sd FILE)\n");
        }
    }
}

BoardWiring::~BoardWiring() = default;

}  // namespace sim
