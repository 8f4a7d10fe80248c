// ETH: MDIO access to the PHY.
//
// A transaction that times out is left running in the MAC: the busy bit
// stays set until the MAC ends it, and every call before then fails at once
// instead of overwriting the command of the transaction in flight.
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kMaxMdioField = 31U;

// Starts one frame at the divider already set and waits for its end.
HAL_StatusTypeDef mdio_transaction(ETH_TypeDef* eth, uint32_t phy, uint32_t reg, uint32_t operation,
                                   uint32_t tickstart)
{
    const uint32_t command = (eth->MACMDIOAR & ETH_MACMDIOAR_CR) | (phy << ETH_MACMDIOAR_PA_Pos) |
                             (reg << ETH_MACMDIOAR_RDA_Pos) | operation | ETH_MACMDIOAR_MB;
    eth->MACMDIOAR = command;
    while ((eth->MACMDIOAR & ETH_MACMDIOAR_MB) != 0U) {
        if ((HAL_GetTick() - tickstart) > ETH_MDIO_BUS_TIMEOUT) {
            return HAL_ERROR;
        }
    }
    return HAL_OK;
}

bool mdio_usable(ETH_TypeDef* eth, uint32_t phy, uint32_t reg)
{
    return phy <= kMaxMdioField && reg <= kMaxMdioField && (eth->MACMDIOAR & ETH_MACMDIOAR_MB) == 0U;
}

}  // namespace

extern "C" {

void HAL_ETH_SetMDIOClockRange(ETH_HandleTypeDef* heth)
{
    const uint32_t hclk = HAL_RCC_GetHCLKFreq();
    uint32_t range = ETH_MACMDIOAR_CR_DIV102;
    if (hclk >= 20000000U && hclk < 35000000U) {
        range = ETH_MACMDIOAR_CR_DIV16;
    } else if (hclk >= 35000000U && hclk < 60000000U) {
        range = ETH_MACMDIOAR_CR_DIV26;
    } else if (hclk >= 60000000U && hclk < 100000000U) {
        range = ETH_MACMDIOAR_CR_DIV42;
    } else if (hclk >= 100000000U && hclk < 150000000U) {
        range = ETH_MACMDIOAR_CR_DIV62;
    }
    MODIFY_REG(heth->Instance->MACMDIOAR, ETH_MACMDIOAR_CR, range);
}

HAL_StatusTypeDef HAL_ETH_ReadPHYRegister(ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                          uint32_t* pRegValue)
{
    const uint32_t tickstart = HAL_GetTick();
    ETH_TypeDef* eth = heth->Instance;
    if (pRegValue == nullptr || !mdio_usable(eth, PHYAddr, PHYReg)) {
        return HAL_ERROR;
    }
    if (mdio_transaction(eth, PHYAddr, PHYReg, ETH_MACMDIOAR_MOC_RD, tickstart) != HAL_OK) {
        return HAL_ERROR;
    }
    *pRegValue = eth->MACMDIODR & ETH_MACMDIODR_MD;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ETH_WritePHYRegister(const ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                           uint32_t RegValue)
{
    const uint32_t tickstart = HAL_GetTick();
    ETH_TypeDef* eth = heth->Instance;
    if (!mdio_usable(eth, PHYAddr, PHYReg)) {
        return HAL_ERROR;
    }
    eth->MACMDIODR = RegValue & ETH_MACMDIODR_MD;
    return mdio_transaction(eth, PHYAddr, PHYReg, ETH_MACMDIOAR_MOC_WR, tickstart);
}

}  // extern "C"
