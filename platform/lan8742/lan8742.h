// LAN8742A PHY component driver: finds the PHY on the MDIO bus, resets it
// and reports its link state, through bus callbacks the image supplies.
#pragma once

#include <stdint.h>

#define LAN8742_BCR 0x00U     // basic control
#define LAN8742_BSR 0x01U     // basic status
#define LAN8742_PHYI1R 0x02U  // identifier 1
#define LAN8742_PHYI2R 0x03U  // identifier 2
#define LAN8742_ANAR 0x04U    // auto-negotiation advertisement
#define LAN8742_ANLPAR 0x05U  // link partner ability
#define LAN8742_SMR 0x12U     // special modes
#define LAN8742_ISFR 0x1DU    // interrupt source flags, cleared by reading
#define LAN8742_IMR 0x1EU     // interrupt mask
#define LAN8742_PHYSCSR 0x1FU // PHY special control/status

#define LAN8742_BCR_SOFT_RESET 0x8000U
#define LAN8742_BCR_SPEED_SELECT 0x2000U      // 100 Mbit/s when auto-negotiation is off
#define LAN8742_BCR_AUTONEGO_EN 0x1000U
#define LAN8742_BCR_POWER_DOWN 0x0800U
#define LAN8742_BCR_RESTART_AUTONEGO 0x0200U
#define LAN8742_BCR_DUPLEX_MODE 0x0100U       // full duplex when auto-negotiation is off

#define LAN8742_BSR_AUTONEGO_CPLT 0x0020U
#define LAN8742_BSR_LINK_STATUS 0x0004U       // latches low: a lost link reads 0 once

#define LAN8742_SMR_PHY_ADDR 0x001FU

#define LAN8742_PHYSCSR_AUTONEGO_DONE 0x1000U
#define LAN8742_PHYSCSR_HCDSPEEDMASK 0x001CU  // resolved speed and duplex
#define LAN8742_PHYSCSR_100BTX 0x0008U
#define LAN8742_PHYSCSR_FULL_DUPLEX 0x0010U

#define LAN8742_STATUS_READ_ERROR ((int32_t)-5)
#define LAN8742_STATUS_WRITE_ERROR ((int32_t)-4)
#define LAN8742_STATUS_ADDRESS_ERROR ((int32_t)-3)
#define LAN8742_STATUS_RESET_TIMEOUT ((int32_t)-2)
#define LAN8742_STATUS_ERROR ((int32_t)-1)
#define LAN8742_STATUS_OK ((int32_t)0)
#define LAN8742_STATUS_LINK_DOWN ((int32_t)1)
#define LAN8742_STATUS_100MBITS_FULLDUPLEX ((int32_t)2)
#define LAN8742_STATUS_100MBITS_HALFDUPLEX ((int32_t)3)
#define LAN8742_STATUS_10MBITS_FULLDUPLEX ((int32_t)4)
#define LAN8742_STATUS_10MBITS_HALFDUPLEX ((int32_t)5)
#define LAN8742_STATUS_AUTONEGO_NOTDONE ((int32_t)6)

#define LAN8742_MAX_DEV_ADDR 31U
#define LAN8742_SW_RESET_TO 500U  // ms the PHY may take to clear its reset bit
#define LAN8742_INIT_TO 2000U     // ms of settling after a reset, before the first use

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*lan8742_Init_Func)(void);
typedef int32_t (*lan8742_DeInit_Func)(void);
typedef int32_t (*lan8742_WriteReg_Func)(uint32_t DevAddr, uint32_t RegAddr, uint32_t RegVal);
typedef int32_t (*lan8742_ReadReg_Func)(uint32_t DevAddr, uint32_t RegAddr, uint32_t* pRegVal);
typedef int32_t (*lan8742_GetTick_Func)(void);

// Bus callbacks; a failing register access returns a negative value.
typedef struct {
    lan8742_Init_Func Init;
    lan8742_DeInit_Func DeInit;
    lan8742_WriteReg_Func WriteReg;
    lan8742_ReadReg_Func ReadReg;
    lan8742_GetTick_Func GetTick;  // the 1 ms tick
} lan8742_IOCtx_t;

typedef struct {
    uint32_t DevAddr;         // MDIO address the PHY answered on
    uint32_t Is_Initialized;
    lan8742_IOCtx_t IO;
    void* pData;
} lan8742_Object_t;

int32_t LAN8742_RegisterBusIO(lan8742_Object_t* pObj, const lan8742_IOCtx_t* ioctx);
int32_t LAN8742_Init(lan8742_Object_t* pObj);
int32_t LAN8742_DeInit(lan8742_Object_t* pObj);
int32_t LAN8742_GetLinkState(lan8742_Object_t* pObj);

#ifdef __cplusplus
}
#endif
