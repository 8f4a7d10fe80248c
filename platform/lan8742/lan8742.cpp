// LAN8742A PHY component driver.
#include "lan8742.h"

#include <stddef.h>

namespace {

uint32_t elapsed_ms(const lan8742_Object_t* pObj, uint32_t tickstart)
{
    return static_cast<uint32_t>(pObj->IO.GetTick()) - tickstart;
}

uint32_t now_ms(const lan8742_Object_t* pObj) { return static_cast<uint32_t>(pObj->IO.GetTick()); }

bool read_reg(const lan8742_Object_t* pObj, uint32_t reg, uint32_t* value)
{
    return pObj->IO.ReadReg(pObj->DevAddr, reg, value) >= 0;
}

// An address nobody drives reads all ones (the bus is pulled up), which
// would otherwise pass for a PHY strapped to address 31.
int32_t find_address(lan8742_Object_t* pObj)
{
    for (uint32_t addr = 0; addr <= LAN8742_MAX_DEV_ADDR; ++addr) {
        uint32_t smr = 0;
        if (pObj->IO.ReadReg(addr, LAN8742_SMR, &smr) < 0) {
            continue;
        }
        if ((smr & 0xFFFFU) != 0xFFFFU && (smr & LAN8742_SMR_PHY_ADDR) == addr) {
            pObj->DevAddr = addr;
            return LAN8742_STATUS_OK;
        }
    }
    return LAN8742_STATUS_ADDRESS_ERROR;
}

int32_t soft_reset(lan8742_Object_t* pObj)
{
    if (pObj->IO.WriteReg(pObj->DevAddr, LAN8742_BCR, LAN8742_BCR_SOFT_RESET) < 0) {
        return LAN8742_STATUS_WRITE_ERROR;
    }
    const uint32_t tickstart = now_ms(pObj);
    uint32_t bcr = 0;
    do {
        if (!read_reg(pObj, LAN8742_BCR, &bcr)) {
            return LAN8742_STATUS_READ_ERROR;
        }
        if ((bcr & LAN8742_BCR_SOFT_RESET) != 0U && elapsed_ms(pObj, tickstart) > LAN8742_SW_RESET_TO) {
            return LAN8742_STATUS_RESET_TIMEOUT;
        }
    } while ((bcr & LAN8742_BCR_SOFT_RESET) != 0U);
    return LAN8742_STATUS_OK;
}

int32_t link_code(bool fast, bool full_duplex)
{
    if (fast) {
        return full_duplex ? LAN8742_STATUS_100MBITS_FULLDUPLEX : LAN8742_STATUS_100MBITS_HALFDUPLEX;
    }
    return full_duplex ? LAN8742_STATUS_10MBITS_FULLDUPLEX : LAN8742_STATUS_10MBITS_HALFDUPLEX;
}

}  // namespace

extern "C" {

int32_t LAN8742_RegisterBusIO(lan8742_Object_t* pObj, const lan8742_IOCtx_t* ioctx)
{
    if (pObj == NULL || ioctx == NULL || ioctx->ReadReg == NULL || ioctx->WriteReg == NULL ||
        ioctx->GetTick == NULL) {
        return LAN8742_STATUS_ERROR;
    }
    pObj->IO = *ioctx;
    return LAN8742_STATUS_OK;
}

int32_t LAN8742_Init(lan8742_Object_t* pObj)
{
    if (pObj == NULL || pObj->IO.ReadReg == NULL || pObj->IO.WriteReg == NULL || pObj->IO.GetTick == NULL) {
        return LAN8742_STATUS_ERROR;
    }
    if (pObj->Is_Initialized != 0U) {
        return LAN8742_STATUS_OK;
    }
    if (pObj->IO.Init != NULL && pObj->IO.Init() < 0) {
        return LAN8742_STATUS_ERROR;
    }
    int32_t status = find_address(pObj);
    if (status == LAN8742_STATUS_OK) {
        status = soft_reset(pObj);
    }
    if (status != LAN8742_STATUS_OK) {
        return status;
    }
    // The PHY restarts auto-negotiation by itself after the reset; the wait
    // gives a plugged cable the time to bring the link up before first use.
    const uint32_t tickstart = now_ms(pObj);
    while (elapsed_ms(pObj, tickstart) <= LAN8742_INIT_TO) {
    }
    pObj->Is_Initialized = 1U;
    return LAN8742_STATUS_OK;
}

int32_t LAN8742_DeInit(lan8742_Object_t* pObj)
{
    if (pObj == NULL) {
        return LAN8742_STATUS_ERROR;
    }
    if (pObj->Is_Initialized != 0U) {
        if (pObj->IO.DeInit != NULL && pObj->IO.DeInit() < 0) {
            return LAN8742_STATUS_ERROR;
        }
        pObj->Is_Initialized = 0U;
    }
    return LAN8742_STATUS_OK;
}

int32_t LAN8742_GetLinkState(lan8742_Object_t* pObj)
{
    if (pObj == NULL || pObj->IO.ReadReg == NULL) {
        return LAN8742_STATUS_READ_ERROR;
    }
    uint32_t bsr = 0;
    // The first read returns and clears a latched link loss; the second
    // gives the link as it is now.
    if (!read_reg(pObj, LAN8742_BSR, &bsr) || !read_reg(pObj, LAN8742_BSR, &bsr)) {
        return LAN8742_STATUS_READ_ERROR;
    }
    // All ones is no PHY answering at all (the bus is pulled up), never a
    // status this PHY gives.
    if ((bsr & 0xFFFFU) == 0xFFFFU) {
        return LAN8742_STATUS_READ_ERROR;
    }
    if ((bsr & LAN8742_BSR_LINK_STATUS) == 0U) {
        return LAN8742_STATUS_LINK_DOWN;
    }
    uint32_t bcr = 0;
    if (!read_reg(pObj, LAN8742_BCR, &bcr)) {
        return LAN8742_STATUS_READ_ERROR;
    }
    if ((bcr & LAN8742_BCR_AUTONEGO_EN) == 0U) {
        return link_code((bcr & LAN8742_BCR_SPEED_SELECT) != 0U, (bcr & LAN8742_BCR_DUPLEX_MODE) != 0U);
    }
    uint32_t scsr = 0;
    if (!read_reg(pObj, LAN8742_PHYSCSR, &scsr)) {
        return LAN8742_STATUS_READ_ERROR;
    }
    if ((scsr & LAN8742_PHYSCSR_AUTONEGO_DONE) == 0U) {
        return LAN8742_STATUS_AUTONEGO_NOTDONE;
    }
    return link_code((scsr & LAN8742_PHYSCSR_100BTX) != 0U, (scsr & LAN8742_PHYSCSR_FULL_DUPLEX) != 0U);
}

}  // extern "C"
