// The board around the chip: which device sits on which controller's bus.
// One place makes the devices (from the options that describe the board)
// and attaches them to their controllers, so a board with another flash
// chip, card or PHY is a change here and nowhere else.
#pragma once

#include <memory>

namespace sim {

class AnalogWiring;
class Board;
class Button;
class EthWire;
class Lan8742;
class SdCard;
class W25q128fv;
class Wm8960;

class BoardWiring {
public:
    // Needs the controllers on the board already: hands them the models
    // they talk to and the devices on their buses.
    explicit BoardWiring(Board& board);
    ~BoardWiring();
    BoardWiring(const BoardWiring&) = delete;
    BoardWiring& operator=(const BoardWiring&) = delete;

    // The devices, each nullptr when the board (or the image) has none.
    W25q128fv* flash() { return flash_.get(); }  // on QUADSPI bank 1
    SdCard* card() { return card_.get(); }       // in the SDMMC1 slot
    Wm8960* codec() { return codec_.get(); }     // on I2C1 (made even when absent: its trace stays empty)
    Lan8742* phy() { return phy_.get(); }        // on the Ethernet MDIO bus and RMII
    EthWire* wire() { return wire_.get(); }      // the Ethernet cable behind the PHY
    Button* button() { return button_.get(); }   // on PI11

private:
    std::unique_ptr<Button> button_;
    std::unique_ptr<AnalogWiring> analog_;  // what ADC12's inputs see
    std::unique_ptr<W25q128fv> flash_;
    std::unique_ptr<SdCard> card_;
    std::unique_ptr<Wm8960> codec_;
    std::unique_ptr<Lan8742> phy_;
    std::unique_ptr<EthWire> wire_;
};

}  // namespace sim
