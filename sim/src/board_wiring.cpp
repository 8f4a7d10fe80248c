// The board's devices and what they are attached to. The options that
// describe the board (--qspi-no-chip, --sd, --codec-absent, --phy-absent)
// are declared by the controllers whose bus they concern, so that --help
// lists them with that device.
#include "sim/board_wiring.h"

#include "sim/board.h"
#include "sim/eth_mac.h"
#include "sim/eth_peer.h"
#include "sim/i2c.h"
#include "sim/lan8742.h"
#include "sim/quadspi.h"
#include "sim/sd_card.h"
#include "sim/sdmmc.h"
#include "sim/w25q128fv.h"
#include "sim/wm8960.h"

namespace sim {

BoardWiring::BoardWiring(Board& board)
{
    const Options& options = board.options();
    if (EthMac* mac = board.find<EthMac>()) {
        if (!options.has("phy-absent")) {
            phy_ = std::make_unique<Lan8742>(board);
        }
        wire_ = std::make_unique<EthWire>(board, phy_.get(), *mac);
        wire_->attach(make_network_peer(board));
        mac->attach(phy_.get(), wire_.get());
    }
    if (I2c* i2c = board.find<I2c>()) {
        // An absent codec is one that is not on the bus: its trace is still
        // written, and stays empty.
        codec_ = std::make_unique<Wm8960>(board);
        if (!options.has("codec-absent")) {
            i2c->attach(*codec_);
        }
    }
    if (QuadSpi* qspi = board.find<QuadSpi>()) {
        if (!options.has("qspi-no-chip")) {
            flash_ = std::make_unique<W25q128fv>(board);
            qspi->attach(flash_.get());
        }
    }
    if (Sdmmc* sdmmc = board.find<Sdmmc>()) {
        if (options.has("sd")) {
            card_ = std::make_unique<SdCard>(board, options.get("sd"));
            sdmmc->attach(card_.get());
        }
    }
}

BoardWiring::~BoardWiring() = default;

}  // namespace sim
