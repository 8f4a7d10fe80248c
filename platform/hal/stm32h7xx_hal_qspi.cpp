// QUADSPI driver: indirect and automatic-polling modes, polled.
//
// Every wait is bounded by the caller's time-out, counted from the call's
// start. A time-out while a command or an automatic poll owns the host leaves
// the handle in its error state: the host may still be running that command,
// and nothing here aborts it, so no later call is allowed to touch it. A
// time-out in a data phase hands the handle back as ready.
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kFmodeIndirectWrite = 0U << QUADSPI_CCR_FMODE_Pos;
constexpr uint32_t kFmodeIndirectRead = 1U << QUADSPI_CCR_FMODE_Pos;
constexpr uint32_t kFmodeAutoPolling = 2U << QUADSPI_CCR_FMODE_Pos;

HAL_StatusTypeDef wait_flag(QSPI_HandleTypeDef* hqspi, uint32_t flag, bool set, uint32_t tickstart, uint32_t timeout)
{
    while (((hqspi->Instance->SR & flag) != 0U) != set) {
        if (timeout != HAL_MAX_DELAY && (HAL_GetTick() - tickstart) > timeout) {
            hqspi->State = HAL_QSPI_STATE_ERROR;
            hqspi->ErrorCode = hqspi->ErrorCode | HAL_QSPI_ERROR_TIMEOUT;
            return HAL_ERROR;
        }
    }
    return HAL_OK;
}

// Writes the command registers. The host starts the command on the CCR write
// when there is no address phase, otherwise on the AR write; an indirect
// write with data starts when the first byte reaches the FIFO.
void write_command(QSPI_HandleTypeDef* hqspi, const QSPI_CommandTypeDef* cmd, uint32_t fmode)
{
    QUADSPI_TypeDef* q = hqspi->Instance;
    if (cmd->DataMode != QSPI_DATA_NONE) {
        q->DLR = cmd->NbData - 1U;
    }
    uint32_t ccr = cmd->DdrMode | cmd->DdrHoldHalfCycle | cmd->SIOOMode | cmd->DataMode | fmode |
                   ((cmd->DummyCycles << QUADSPI_CCR_DCYC_Pos) & QUADSPI_CCR_DCYC) | cmd->InstructionMode;
    if (cmd->InstructionMode != QSPI_INSTRUCTION_NONE) {
        ccr |= cmd->Instruction & QUADSPI_CCR_INSTRUCTION;
    }
    if (cmd->AlternateByteMode != QSPI_ALTERNATE_BYTES_NONE) {
        q->ABR = cmd->AlternateBytes;
        ccr |= cmd->AlternateByteMode | cmd->AlternateBytesSize;
    }
    if (cmd->AddressMode != QSPI_ADDRESS_NONE) {
        ccr |= cmd->AddressMode | cmd->AddressSize;
    }
    q->CCR = ccr;
    if (cmd->AddressMode != QSPI_ADDRESS_NONE) {
        q->AR = cmd->Address;
    }
}

// The checks a data phase starts with. On HAL_OK the handle is locked and in
// `busy_state`; otherwise nothing has changed but the error code.
HAL_StatusTypeDef begin_data_phase(QSPI_HandleTypeDef* hqspi, const uint8_t* pData, HAL_QSPI_StateTypeDef busy_state)
{
    if (hqspi->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    if (hqspi->State != HAL_QSPI_STATE_READY) {
        return HAL_BUSY;
    }
    hqspi->ErrorCode = HAL_QSPI_ERROR_NONE;
    if (pData == nullptr) {
        hqspi->ErrorCode = HAL_QSPI_ERROR_INVALID_PARAM;
        return HAL_ERROR;
    }
    hqspi->Lock = HAL_LOCKED;
    hqspi->State = busy_state;
    return HAL_OK;
}

// Waits for the transfer to complete, then hands the handle back as ready,
// also after a time-out: the data phase, unlike a command, ends with its count.
HAL_StatusTypeDef end_data_phase(QSPI_HandleTypeDef* hqspi, HAL_StatusTypeDef status, uint32_t tickstart,
                                 uint32_t timeout)
{
    if (status == HAL_OK) {
        status = wait_flag(hqspi, QUADSPI_SR_TCF, true, tickstart, timeout);
        if (status == HAL_OK) {
            hqspi->Instance->FCR = QUADSPI_FCR_CTCF;
        }
    }
    hqspi->State = HAL_QSPI_STATE_READY;
    __HAL_UNLOCK(hqspi);
    return status;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_QSPI_Init(QSPI_HandleTypeDef* hqspi)
{
    if (hqspi == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t tickstart = HAL_GetTick();
    __HAL_LOCK(hqspi);
    if (hqspi->State == HAL_QSPI_STATE_RESET) {
        HAL_QSPI_MspInit(hqspi);
        hqspi->Timeout = HAL_QSPI_TIMEOUT_DEFAULT_VALUE;
    }
    QUADSPI_TypeDef* q = hqspi->Instance;
    const QSPI_InitTypeDef& init = hqspi->Init;
    MODIFY_REG(q->CR, QUADSPI_CR_FTHRES, ((init.FifoThreshold - 1U) << QUADSPI_CR_FTHRES_Pos) & QUADSPI_CR_FTHRES);

    // Configuration fields only take while the host is idle.
    const HAL_StatusTypeDef status = wait_flag(hqspi, QUADSPI_SR_BUSY, false, tickstart, hqspi->Timeout);
    if (status == HAL_OK) {
        MODIFY_REG(q->CR, QUADSPI_CR_PRESCALER | QUADSPI_CR_SSHIFT | QUADSPI_CR_FSEL | QUADSPI_CR_DFM,
                   ((init.ClockPrescaler << QUADSPI_CR_PRESCALER_Pos) & QUADSPI_CR_PRESCALER) | init.SampleShifting |
                       init.FlashID | init.DualFlash);
        MODIFY_REG(q->DCR, QUADSPI_DCR_FSIZE | QUADSPI_DCR_CSHT | QUADSPI_DCR_CKMODE,
                   ((init.FlashSize << QUADSPI_DCR_FSIZE_Pos) & QUADSPI_DCR_FSIZE) | init.ChipSelectHighTime |
                       init.ClockMode);
        SET_BIT(q->CR, QUADSPI_CR_EN);
        hqspi->ErrorCode = HAL_QSPI_ERROR_NONE;
        hqspi->State = HAL_QSPI_STATE_READY;
    }
    __HAL_UNLOCK(hqspi);
    return status;
}

__weak void HAL_QSPI_MspInit(QSPI_HandleTypeDef* hqspi) { UNUSED(hqspi); }

// Without a data phase the command runs to its end here; with one, the
// following transmit or receive runs the data phase.
HAL_StatusTypeDef HAL_QSPI_Command(QSPI_HandleTypeDef* hqspi, QSPI_CommandTypeDef* cmd, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    __HAL_LOCK(hqspi);
    if (hqspi->State != HAL_QSPI_STATE_READY) {
        __HAL_UNLOCK(hqspi);
        return HAL_BUSY;
    }
    hqspi->ErrorCode = HAL_QSPI_ERROR_NONE;
    hqspi->State = HAL_QSPI_STATE_BUSY;
    HAL_StatusTypeDef status = wait_flag(hqspi, QUADSPI_SR_BUSY, false, tickstart, Timeout);
    if (status == HAL_OK) {
        write_command(hqspi, cmd, kFmodeIndirectWrite);
        if (cmd->DataMode == QSPI_DATA_NONE) {
            status = wait_flag(hqspi, QUADSPI_SR_TCF, true, tickstart, Timeout);
            if (status == HAL_OK) {
                hqspi->Instance->FCR = QUADSPI_FCR_CTCF;
                hqspi->State = HAL_QSPI_STATE_READY;
            }
        } else {
            hqspi->State = HAL_QSPI_STATE_READY;
        }
    }
    __HAL_UNLOCK(hqspi);
    return status;
}

// Sends the pending command's byte count, one byte whenever the FIFO has
// room for a threshold's worth.
HAL_StatusTypeDef HAL_QSPI_Transmit(QSPI_HandleTypeDef* hqspi, uint8_t* pData, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    const HAL_StatusTypeDef begun = begin_data_phase(hqspi, pData, HAL_QSPI_STATE_BUSY_INDIRECT_TX);
    if (begun != HAL_OK) {
        return begun;
    }
    QUADSPI_TypeDef* q = hqspi->Instance;
    hqspi->TxXferCount = q->DLR + 1U;
    hqspi->TxXferSize = hqspi->TxXferCount;
    hqspi->pTxBuffPtr = pData;
    MODIFY_REG(q->CCR, QUADSPI_CCR_FMODE, kFmodeIndirectWrite);

    HAL_StatusTypeDef status = HAL_OK;
    while (hqspi->TxXferCount > 0U) {
        status = wait_flag(hqspi, QUADSPI_SR_FTF, true, tickstart, Timeout);
        if (status != HAL_OK) {
            break;
        }
        reg_write8(q->DR, *hqspi->pTxBuffPtr);
        hqspi->pTxBuffPtr++;
        hqspi->TxXferCount = hqspi->TxXferCount - 1U;
    }
    return end_data_phase(hqspi, status, tickstart, Timeout);
}

// Turns the pending command into an indirect read, starts it and stores its
// byte count, one byte whenever the FIFO holds a threshold's worth or the
// last bytes.
HAL_StatusTypeDef HAL_QSPI_Receive(QSPI_HandleTypeDef* hqspi, uint8_t* pData, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    const HAL_StatusTypeDef begun = begin_data_phase(hqspi, pData, HAL_QSPI_STATE_BUSY_INDIRECT_RX);
    if (begun != HAL_OK) {
        return begun;
    }
    QUADSPI_TypeDef* q = hqspi->Instance;
    hqspi->RxXferCount = q->DLR + 1U;
    hqspi->RxXferSize = hqspi->RxXferCount;
    hqspi->pRxBuffPtr = pData;

    // The CCR write starts a read without address; one with an address starts
    // when the address is written again.
    const uint32_t ccr = q->CCR;
    const bool has_address = (ccr & QUADSPI_CCR_ADMODE) != 0U;
    const uint32_t address = has_address ? static_cast<uint32_t>(q->AR) : 0U;
    q->CCR = (ccr & ~QUADSPI_CCR_FMODE) | kFmodeIndirectRead;
    if (has_address) {
        q->AR = address;
    }

    HAL_StatusTypeDef status = HAL_OK;
    while (hqspi->RxXferCount > 0U) {
        status = wait_flag(hqspi, QUADSPI_SR_FTF | QUADSPI_SR_TCF, true, tickstart, Timeout);
        if (status != HAL_OK) {
            break;
        }
        *hqspi->pRxBuffPtr = reg_read8(q->DR);
        hqspi->pRxBuffPtr++;
        hqspi->RxXferCount = hqspi->RxXferCount - 1U;
    }
    return end_data_phase(hqspi, status, tickstart, Timeout);
}

// The host repeats the command every Interval cycles until the status bytes
// match, then stops by itself; the record's AutomaticStop is not consulted.
HAL_StatusTypeDef HAL_QSPI_AutoPolling(QSPI_HandleTypeDef* hqspi, QSPI_CommandTypeDef* cmd,
                                       QSPI_AutoPollingTypeDef* cfg, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    __HAL_LOCK(hqspi);
    if (hqspi->State != HAL_QSPI_STATE_READY) {
        __HAL_UNLOCK(hqspi);
        return HAL_BUSY;
    }
    hqspi->ErrorCode = HAL_QSPI_ERROR_NONE;
    hqspi->State = HAL_QSPI_STATE_BUSY_AUTO_POLLING;
    HAL_StatusTypeDef status = wait_flag(hqspi, QUADSPI_SR_BUSY, false, tickstart, Timeout);
    if (status == HAL_OK) {
        QUADSPI_TypeDef* q = hqspi->Instance;
        q->PSMAR = cfg->Match;
        q->PSMKR = cfg->Mask;
        q->PIR = cfg->Interval & QUADSPI_PIR_INTERVAL;
        MODIFY_REG(q->CR, QUADSPI_CR_PMM | QUADSPI_CR_APMS, cfg->MatchMode | QSPI_AUTOMATIC_STOP_ENABLE);
        cmd->NbData = cfg->StatusBytesSize;
        write_command(hqspi, cmd, kFmodeAutoPolling);
        status = wait_flag(hqspi, QUADSPI_SR_SMF, true, tickstart, Timeout);
        if (status == HAL_OK) {
            q->FCR = QUADSPI_FCR_CSMF;
            hqspi->State = HAL_QSPI_STATE_READY;
        }
    }
    __HAL_UNLOCK(hqspi);
    return status;
}

HAL_QSPI_StateTypeDef HAL_QSPI_GetState(const QSPI_HandleTypeDef* hqspi) { return hqspi->State; }

uint32_t HAL_QSPI_GetError(const QSPI_HandleTypeDef* hqspi) { return hqspi->ErrorCode; }

}  // extern "C"
