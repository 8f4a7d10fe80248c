// Interrupt controller and SysTick calls.
#pragma once

#include "stm32h7xx_hal_def.h"

#define NVIC_PRIORITYGROUP_0 0x7U  // 0 bits preemption, 4 bits sub-priority
#define NVIC_PRIORITYGROUP_1 0x6U
#define NVIC_PRIORITYGROUP_2 0x5U
#define NVIC_PRIORITYGROUP_3 0x4U
#define NVIC_PRIORITYGROUP_4 0x3U  // 4 bits preemption, no sub-priority

// One memory protection region as HAL_MPU_ConfigRegion packs it: RBAR
// takes BaseAddress, RASR the rest.
typedef struct {
    uint8_t Enable;            // MPU_REGION_ENABLE or MPU_REGION_DISABLE
    uint8_t Number;            // MPU_REGION_NUMBER0 to 15
    uint32_t BaseAddress;      // aligned to the region size
    uint8_t Size;              // MPU_REGION_SIZE_x: 2^(Size+1) bytes
    uint8_t SubRegionDisable;  // one bit per eighth of the region, 1 = not covered
    uint8_t TypeExtField;      // MPU_TEX_LEVELx
    uint8_t AccessPermission;  // MPU_REGION_x access
    uint8_t DisableExec;       // MPU_INSTRUCTION_ACCESS_x
    uint8_t IsShareable;       // MPU_ACCESS_SHAREABLE or MPU_ACCESS_NOT_SHAREABLE
    uint8_t IsCacheable;       // MPU_ACCESS_CACHEABLE or MPU_ACCESS_NOT_CACHEABLE
    uint8_t IsBufferable;      // MPU_ACCESS_BUFFERABLE or MPU_ACCESS_NOT_BUFFERABLE
} MPU_Region_InitTypeDef;

// HAL_MPU_Enable: what applies outside the regions and in fault handlers.
#define MPU_HFNMI_PRIVDEF_NONE 0x00U  // no background map; MPU off in HardFault/NMI
#define MPU_HARDFAULT_NMI 0x02U       // MPU also in HardFault/NMI handlers
#define MPU_PRIVILEGED_DEFAULT 0x04U  // default map as background for privileged code
#define MPU_HFNMI_PRIVDEF 0x06U

#define MPU_REGION_ENABLE 0x01U
#define MPU_REGION_DISABLE 0x00U
#define MPU_REGION_NUMBER0 0x00U
#define MPU_REGION_NUMBER1 0x01U
#define MPU_REGION_NUMBER2 0x02U
#define MPU_REGION_NUMBER3 0x03U
#define MPU_REGION_NUMBER4 0x04U
#define MPU_REGION_NUMBER5 0x05U
#define MPU_REGION_NUMBER6 0x06U
#define MPU_REGION_NUMBER7 0x07U
#define MPU_REGION_NUMBER8 0x08U
#define MPU_REGION_NUMBER9 0x09U
#define MPU_REGION_NUMBER10 0x0AU
#define MPU_REGION_NUMBER11 0x0BU
#define MPU_REGION_NUMBER12 0x0CU
#define MPU_REGION_NUMBER13 0x0DU
#define MPU_REGION_NUMBER14 0x0EU
#define MPU_REGION_NUMBER15 0x0FU

#define MPU_REGION_SIZE_32B 0x04U
#define MPU_REGION_SIZE_64B 0x05U
#define MPU_REGION_SIZE_128B 0x06U
#define MPU_REGION_SIZE_256B 0x07U
#define MPU_REGION_SIZE_512B 0x08U
#define MPU_REGION_SIZE_1KB 0x09U
#define MPU_REGION_SIZE_2KB 0x0AU
#define MPU_REGION_SIZE_4KB 0x0BU
#define MPU_REGION_SIZE_8KB 0x0CU
#define MPU_REGION_SIZE_16KB 0x0DU
#define MPU_REGION_SIZE_32KB 0x0EU
#define MPU_REGION_SIZE_64KB 0x0FU
#define MPU_REGION_SIZE_128KB 0x10U
#define MPU_REGION_SIZE_256KB 0x11U
#define MPU_REGION_SIZE_512KB 0x12U
#define MPU_REGION_SIZE_1MB 0x13U
#define MPU_REGION_SIZE_2MB 0x14U
#define MPU_REGION_SIZE_4MB 0x15U
#define MPU_REGION_SIZE_8MB 0x16U
#define MPU_REGION_SIZE_16MB 0x17U
#define MPU_REGION_SIZE_32MB 0x18U
#define MPU_REGION_SIZE_64MB 0x19U
#define MPU_REGION_SIZE_128MB 0x1AU
#define MPU_REGION_SIZE_256MB 0x1BU
#define MPU_REGION_SIZE_512MB 0x1CU
#define MPU_REGION_SIZE_1GB 0x1DU
#define MPU_REGION_SIZE_2GB 0x1EU
#define MPU_REGION_SIZE_4GB 0x1FU

#define MPU_TEX_LEVEL0 0x00U
#define MPU_TEX_LEVEL1 0x01U
#define MPU_TEX_LEVEL2 0x02U

#define MPU_REGION_NO_ACCESS 0x00U
#define MPU_REGION_PRIV_RW 0x01U
#define MPU_REGION_PRIV_RW_URO 0x02U
#define MPU_REGION_FULL_ACCESS 0x03U
#define MPU_REGION_PRIV_RO 0x05U
#define MPU_REGION_PRIV_RO_URO 0x06U

#define MPU_INSTRUCTION_ACCESS_ENABLE 0x00U
#define MPU_INSTRUCTION_ACCESS_DISABLE 0x01U
#define MPU_ACCESS_SHAREABLE 0x01U
#define MPU_ACCESS_NOT_SHAREABLE 0x00U
#define MPU_ACCESS_CACHEABLE 0x01U
#define MPU_ACCESS_NOT_CACHEABLE 0x00U
#define MPU_ACCESS_BUFFERABLE 0x01U
#define MPU_ACCESS_NOT_BUFFERABLE 0x00U

#ifdef __cplusplus
extern "C" {
#endif

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);
void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn);
void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn);
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);

// Lets outstanding memory accesses end, then switches the MPU and its fault off.
void HAL_MPU_Disable(void);
// Switches the MPU on with MPU_Control (MPU_PRIVILEGED_DEFAULT ...), the
// memory management fault with it, and waits for the map to apply.
void HAL_MPU_Enable(uint32_t MPU_Control);
// Selects region Number; an enabled region gets its base and packed
// attributes, a disabled one is cleared.
void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* MPU_Init);

#ifdef __cplusplus
}
#endif
