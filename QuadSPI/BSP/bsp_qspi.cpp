// The W25Q128FV command layer. Each operation stops at its first failing
// host call and reports it; nothing is retried or printed. Every instruction
// goes out on one line; only the page program's data use four.
#include "bsp_qspi.h"

#include "quadspi.h"
#include "w25q128fv.h"

#define QSPIHandle hqspi

namespace {

constexpr uint32_t kCommandTimeout = HAL_QSPI_TIMEOUT_DEFAULT_VALUE;  // ms, for each host call
constexpr uint32_t kPollInterval = 0x10U;                             // host clock cycles between status reads

// The fields every command of this driver shares; the phases a command adds
// are set by its sender.
void set_command(QSPI_CommandTypeDef& cmd, uint32_t instruction)
{
    cmd.Instruction = instruction;
    cmd.InstructionMode = QSPI_INSTRUCTION_1_LINE;
    cmd.AddressMode = QSPI_ADDRESS_NONE;
    cmd.AlternateByteMode = QSPI_ALTERNATE_BYTES_NONE;
    cmd.DataMode = QSPI_DATA_NONE;
    cmd.DummyCycles = 0;
    cmd.DdrMode = QSPI_DDR_MODE_DISABLE;
    cmd.DdrHoldHalfCycle = QSPI_DDR_HHC_ANALOG_DELAY;
    cmd.SIOOMode = QSPI_SIOO_INST_EVERY_CMD;
}

// Lets the host read status register 1 every 16 cycles until the bits of
// `mask` read as `match`, the other bits being ignored.
HAL_StatusTypeDef poll_status(QSPI_CommandTypeDef& cmd, uint32_t match, uint32_t mask, uint32_t timeout)
{
    QSPI_AutoPollingTypeDef s_config;
    set_command(cmd, READ_STATUS_REG1_CMD);
    cmd.DataMode = QSPI_DATA_1_LINE;
    cmd.NbData = 1;
    s_config.Match = match;
    s_config.Mask = mask;
    s_config.Interval = kPollInterval;
    s_config.StatusBytesSize = 1;
    s_config.MatchMode = QSPI_MATCH_MODE_AND;
    s_config.AutomaticStop = QSPI_AUTOMATIC_STOP_ENABLE;
    return HAL_QSPI_AutoPolling(&QSPIHandle, &cmd, &s_config, timeout);
}

uint8_t QSPI_AutoPollingMemReady(uint32_t Timeout)
{
    QSPI_CommandTypeDef s_command;
    return poll_status(s_command, 0x00U, W25Q128FV_SR1_BUSY, Timeout) == HAL_OK ? QSPI_OK : QSPI_ERROR;
}

// No pause between the reset and the first status read: the ready poll
// covers the chip's recovery.
uint8_t QSPI_ResetMemory(void)
{
    QSPI_CommandTypeDef s_command;
    set_command(s_command, RESET_ENABLE_CMD);
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    s_command.Instruction = RESET_MEMORY_CMD;
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_AutoPollingMemReady(W25Q128FV_RESET_MAX_TIME);
}

// Ends on the write enable latch alone, whatever the busy bit reads.
uint8_t QSPI_WriteEnable(void)
{
    QSPI_CommandTypeDef s_command;
    set_command(s_command, WRITE_ENABLE_CMD);
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    if (poll_status(s_command, W25Q128FV_SR1_WEL, W25Q128FV_SR1_WEL, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_OK;
}

// The page program command and data of a chunk inside one page, the write
// enable already sent. A function of its own, so that its command record is
// off the stack while the write enable and the busy poll run with theirs:
// QuadSPI's main holds its page buffers on the same 1 KB stack.
[[gnu::noinline]] uint8_t program_chunk(const uint8_t* data, uint32_t address, uint32_t size)
{
    QSPI_CommandTypeDef s_command;
    set_command(s_command, QUAD_INPUT_PAGE_PROG_CMD);
    s_command.AddressMode = QSPI_ADDRESS_1_LINE;
    s_command.AddressSize = QSPI_ADDRESS_24_BITS;
    s_command.DataMode = QSPI_DATA_4_LINES;
    s_command.Address = address;
    s_command.NbData = size;
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    if (HAL_QSPI_Transmit(&QSPIHandle, const_cast<uint8_t*>(data), kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_OK;
}

}  // namespace

extern "C" {

uint8_t BSP_QSPI_Init(void)
{
    if (QSPI_ResetMemory() != QSPI_OK) {
        return QSPI_NOT_SUPPORTED;
    }
    if (QSPI_WriteEnable() != QSPI_OK) {
        return QSPI_ERROR;
    }
    // Quad enable set, every other bit of status register 2 cleared. After
    // the ordinary write enable this is the non-volatile write.
    QSPI_CommandTypeDef s_command;
    uint8_t value = W25Q128FV_SR2_QE;
    set_command(s_command, WRITE_STATUS_REG2_CMD);
    s_command.DataMode = QSPI_DATA_1_LINE;
    s_command.NbData = 1;
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    if (HAL_QSPI_Transmit(&QSPIHandle, &value, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_AutoPollingMemReady(W25Q128FV_STATUS_WRITE_MAX_TIME);
}

uint8_t BSP_QSPI_Erase_Block(uint32_t BlockAddress)
{
    if (QSPI_WriteEnable() != QSPI_OK) {
        return QSPI_ERROR;
    }
    QSPI_CommandTypeDef s_command;
    set_command(s_command, SECTOR_ERASE_CMD);
    s_command.AddressMode = QSPI_ADDRESS_1_LINE;
    s_command.AddressSize = QSPI_ADDRESS_24_BITS;
    s_command.Address = BlockAddress;
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_AutoPollingMemReady(W25Q128FV_SECTOR_ERASE_MAX_TIME);
}

// A chunk that ran past its page would wrap to the page's start inside the
// chip, so the first chunk ends at the page boundary above WriteAddr, the
// middle ones are whole pages and the last one is the rest.
uint8_t BSP_QSPI_Write(uint8_t* pData, uint32_t WriteAddr, uint32_t Size)
{
    if (Size == 0U) {
        return QSPI_OK;  // a zero count would mean "to the end of the chip" to the host
    }
    const uint32_t page_end = (WriteAddr & ~(QSPI_PAGE_SIZE - 1U)) + QSPI_PAGE_SIZE;
    uint32_t current_size = page_end - WriteAddr;
    if (current_size > Size) {
        current_size = Size;
    }
    uint32_t current_addr = WriteAddr;
    const uint32_t end_addr = WriteAddr + Size;

    do {
        if (QSPI_WriteEnable() != QSPI_OK) {
            return QSPI_ERROR;
        }
        if (program_chunk(pData, current_addr, current_size) != QSPI_OK) {
            return QSPI_ERROR;
        }
        if (QSPI_AutoPollingMemReady(W25Q128FV_PAGE_PROG_MAX_TIME) != QSPI_OK) {
            return QSPI_ERROR;
        }
        current_addr += current_size;
        pData += current_size;
        current_size = (current_addr + QSPI_PAGE_SIZE > end_addr) ? (end_addr - current_addr) : QSPI_PAGE_SIZE;
    } while (current_addr < end_addr);
    return QSPI_OK;
}

uint8_t BSP_QSPI_Read(uint8_t* pData, uint32_t ReadAddr, uint32_t Size)
{
    if (Size == 0U) {
        return QSPI_OK;  // as for the write: nothing to do, and nothing sent
    }
    QSPI_CommandTypeDef s_command;
    set_command(s_command, READ_CMD);
    s_command.AddressMode = QSPI_ADDRESS_1_LINE;
    s_command.AddressSize = QSPI_ADDRESS_24_BITS;
    s_command.Address = ReadAddr;
    s_command.DataMode = QSPI_DATA_1_LINE;
    s_command.NbData = Size;
    if (HAL_QSPI_Command(&QSPIHandle, &s_command, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    if (HAL_QSPI_Receive(&QSPIHandle, pData, kCommandTimeout) != HAL_OK) {
        return QSPI_ERROR;
    }
    return QSPI_OK;
}

}  // extern "C"
