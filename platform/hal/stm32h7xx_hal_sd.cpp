// SD card driver on the SDMMC host, polled.
//
// Sections: command layer (one command and its response), data layer (the
// FIFO loops), card set-up steps, then the public calls. Every command ends
// on the host by itself (response, CRC failure or the host's 64-clock
// response time-out), so command waits are bounded only as a safety net;
// data waits end on the host's data timer, a flag, or the caller's time-out.
#include "stm32h7xx_hal.h"

namespace {

// ---- Command layer ---------------------------------------------------------------------

enum class Resp { None, R1, R1b, R2, R3, R6, R7 };

constexpr uint32_t kCmdFlags =
    SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CMDREND | SDMMC_STAR_CMDSENT | SDMMC_STAR_BUSYD0END;
constexpr uint32_t kDataErrorFlags = SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT | SDMMC_STAR_TXUNDERR | SDMMC_STAR_RXOVERR;
constexpr uint32_t kDataFlags =
    kDataErrorFlags | SDMMC_STAR_DATAEND | SDMMC_STAR_DHOLD | SDMMC_STAR_DBCKEND | SDMMC_STAR_DABORT;

constexpr uint32_t kCmdGoIdle = 0, kCmdAllSendCid = 2, kCmdSendRelAddr = 3, kCmdSwitch = 6, kCmdSelect = 7;
constexpr uint32_t kCmdSendIfCond = 8, kCmdSendCsd = 9, kCmdStop = 12, kCmdSendStatus = 13, kCmdBlockLen = 16;
constexpr uint32_t kCmdReadSingle = 17, kCmdReadMulti = 18, kCmdWriteSingle = 24, kCmdWriteMulti = 25;
constexpr uint32_t kCmdAppCmd = 55;
constexpr uint32_t kAcmdBusWidth = 6, kAcmdSdStatus = 13, kAcmdSendOpCond = 41, kAcmdSendScr = 51;

constexpr uint32_t kIfCondCheck = 0x1AA;          // 2.7-3.6 V and the check pattern 0xAA
constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;  // 2.7-3.6 V
constexpr uint32_t kOcrHcs = 1U << 30;
constexpr uint32_t kOcrReady = 1U << 31;
constexpr uint32_t kStatusCardLocked = 1U << 25;
constexpr uint32_t kSwitchHighSpeed = 0x80FFFFF1;  // switch mode, group 1 to function 1, others kept

uint32_t waitresp_bits(Resp r)
{
    switch (r) {
    case Resp::None: return 0U;
    case Resp::R2: return 3U << SDMMC_CMDR_WAITRESP_Pos;
    case Resp::R3: return 2U << SDMMC_CMDR_WAITRESP_Pos;  // the OCR comes without a valid CRC
    default: return 1U << SDMMC_CMDR_WAITRESP_Pos;
    }
}

struct StatusError {
    uint32_t status_bit;
    uint32_t error;
};
// Error bits of the card status (R1) and what they become in ErrorCode.
constexpr StatusError kR1Errors[] = {
    {1U << 31, HAL_SD_ERROR_ADDR_OUT_OF_RANGE},   {1U << 30, HAL_SD_ERROR_ADDR_MISALIGNED},
    {1U << 29, HAL_SD_ERROR_BLOCK_LEN_ERR},       {1U << 28, HAL_SD_ERROR_ERASE_SEQ_ERR},
    {1U << 27, HAL_SD_ERROR_BAD_ERASE_PARAM},     {1U << 26, HAL_SD_ERROR_WRITE_PROT_VIOLATION},
    {1U << 24, HAL_SD_ERROR_LOCK_UNLOCK_FAILED},  {1U << 23, HAL_SD_ERROR_COM_CRC_FAILED},
    {1U << 22, HAL_SD_ERROR_ILLEGAL_CMD},         {1U << 21, HAL_SD_ERROR_CARD_ECC_FAILED},
    {1U << 20, HAL_SD_ERROR_CC_ERR},              {1U << 19, HAL_SD_ERROR_GENERAL_UNKNOWN_ERR},
    {1U << 18, HAL_SD_ERROR_STREAM_READ_UNDERRUN}, {1U << 17, HAL_SD_ERROR_STREAM_WRITE_OVERRUN},
    {1U << 16, HAL_SD_ERROR_CID_CSD_OVERWRITE},   {1U << 15, HAL_SD_ERROR_WP_ERASE_SKIP},
    {1U << 14, HAL_SD_ERROR_CARD_ECC_DISABLED},   {1U << 13, HAL_SD_ERROR_ERASE_RESET},
    {1U << 3, HAL_SD_ERROR_AKE_SEQ_ERR},
};

uint32_t r1_errors(uint32_t status)
{
    uint32_t err = HAL_SD_ERROR_NONE;
    for (const StatusError& e : kR1Errors) {
        if ((status & e.status_bit) != 0U) {
            err |= e.error;
        }
    }
    return err;
}

// R6 carries status bits 23, 22 and 19 in its bits 15, 14 and 13.
uint32_t r6_errors(uint32_t r6)
{
    return r1_errors(((r6 & 0xC000U) << 8) | ((r6 & 0x2000U) << 6));
}

// Sends one command and waits for its end on the host. Returns the error
// bits; `out` receives the response word (four for R2).
uint32_t send_command(SDMMC_TypeDef* s, uint32_t index, uint32_t arg, Resp resp, uint32_t extra = 0U,
                      uint32_t* out = nullptr)
{
    s->ICR = kCmdFlags;
    s->ARGR = arg;
    s->CMDR = (index & SDMMC_CMDR_CMDINDEX) | waitresp_bits(resp) | SDMMC_CMDR_CPSMEN | extra;

    const uint32_t ends = resp == Resp::None ? SDMMC_STAR_CMDSENT
                                             : (SDMMC_STAR_CMDREND | SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT);
    const uint32_t tickstart = HAL_GetTick();
    uint32_t star;
    while (((star = s->STAR) & ends) == 0U) {
        if ((HAL_GetTick() - tickstart) >= SDMMC_CMDTIMEOUT) {
            return HAL_SD_ERROR_TIMEOUT;
        }
    }
    s->ICR = kCmdFlags;
    if (resp == Resp::None) {
        return HAL_SD_ERROR_NONE;
    }
    if ((star & SDMMC_STAR_CTIMEOUT) != 0U) {
        return HAL_SD_ERROR_CMD_RSP_TIMEOUT;
    }
    if ((star & SDMMC_STAR_CCRCFAIL) != 0U) {
        return HAL_SD_ERROR_CMD_CRC_FAIL;
    }
    if (resp == Resp::R2) {
        if (out != nullptr) {
            out[0] = s->RESP1R;
            out[1] = s->RESP2R;
            out[2] = s->RESP3R;
            out[3] = s->RESP4R;
        }
        return HAL_SD_ERROR_NONE;
    }
    const uint32_t r = s->RESP1R;
    if (out != nullptr) {
        *out = r;
    }
    if (resp == Resp::R3) {
        return HAL_SD_ERROR_NONE;
    }
    // A response that names another command is not the answer to this one.
    if ((s->RESPCMDR & SDMMC_CMDR_CMDINDEX) != index) {
        return HAL_SD_ERROR_CMD_CRC_FAIL;
    }
    switch (resp) {
    case Resp::R1:
    case Resp::R1b: return r1_errors(r);
    case Resp::R6: return r6_errors(r);
    default: return HAL_SD_ERROR_NONE;
    }
}

uint32_t send_app_command(SD_HandleTypeDef* hsd, uint32_t index, uint32_t arg, Resp resp, uint32_t extra,
                          uint32_t* out)
{
    uint32_t status = 0U;
    const uint32_t err = send_command(hsd->Instance, kCmdAppCmd, hsd->SdCard.RelCardAdd << 16, Resp::R1, 0U, &status);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    if ((status & kStatusCardLocked) != 0U) {
        return HAL_SD_ERROR_LOCK_UNLOCK_FAILED;
    }
    return send_command(hsd->Instance, index, arg, resp, extra, out);
}

// ---- Data layer ----------------------------------------------------------------------------

// Sets the data path up for the next command that carries data.
void prepare_data(SDMMC_TypeDef* s, uint32_t bytes, uint32_t block_pow2, bool to_host)
{
    s->DCTRL = 0U;
    s->ICR = kDataFlags;
    s->DTIMER = SDMMC_DATATIMEOUT;
    s->DLENR = bytes;
    s->DCTRL = (block_pow2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (to_host ? SDMMC_DCTRL_DTDIR : 0U);
}

uint32_t data_errors(uint32_t star)
{
    uint32_t err = HAL_SD_ERROR_NONE;
    if ((star & SDMMC_STAR_DCRCFAIL) != 0U) err |= HAL_SD_ERROR_DATA_CRC_FAIL;
    if ((star & SDMMC_STAR_DTIMEOUT) != 0U) err |= HAL_SD_ERROR_DATA_TIMEOUT;
    if ((star & SDMMC_STAR_RXOVERR) != 0U) err |= HAL_SD_ERROR_RX_OVERRUN;
    if ((star & SDMMC_STAR_TXUNDERR) != 0U) err |= HAL_SD_ERROR_TX_UNDERRUN;
    return err;
}

bool timed_out(uint32_t tickstart, uint32_t timeout) { return timeout == 0U || (HAL_GetTick() - tickstart) >= timeout; }

// The FIFO's words carry the bus bytes in order, the first in the low byte;
// the buffer may sit at any address, so it is filled a byte at a time.
void store_word(uint8_t*& dst, uint32_t word)
{
    for (int k = 0; k < 4; ++k) {
        *dst++ = static_cast<uint8_t>(word >> (8 * k));
    }
}

uint32_t load_word(const uint8_t*& src)
{
    uint32_t word = 0U;
    for (int k = 0; k < 4; ++k) {
        word |= static_cast<uint32_t>(*src++) << (8 * k);
    }
    return word;
}

// Takes `bytes` from the FIFO, half a FIFO at a time while there are that
// many, then word by word; ends at the data end, an error flag or the time-out.
HAL_StatusTypeDef receive(SDMMC_TypeDef* s, uint8_t* dst, uint32_t bytes, uint32_t tickstart, uint32_t timeout,
                          uint32_t& err)
{
    uint32_t left = bytes;
    for (;;) {
        const uint32_t star = s->STAR;
        if ((star & kDataErrorFlags) != 0U) {
            err |= data_errors(star);
            // What came in before the error stays in the FIFO; left there,
            // it would be taken for the first words of the next transfer.
            while ((s->STAR & SDMMC_STAR_RXFIFOE) == 0U) {
                const uint32_t discarded = s->FIFOR;
                (void)discarded;
            }
            return HAL_ERROR;
        }
        if ((star & SDMMC_STAR_DATAEND) != 0U) {
            return HAL_OK;
        }
        if ((star & SDMMC_STAR_RXFIFOHF) != 0U && left >= 32U) {
            for (int k = 0; k < 8; ++k) {
                store_word(dst, s->FIFOR);
            }
            left -= 32U;
        } else if ((star & SDMMC_STAR_RXFIFOE) == 0U && left > 0U && left < 32U) {
            store_word(dst, s->FIFOR);
            left = left > 4U ? left - 4U : 0U;
        }
        if (timed_out(tickstart, timeout)) {
            err |= HAL_SD_ERROR_TIMEOUT;
            return HAL_TIMEOUT;
        }
    }
}

// Feeds `bytes` into the FIFO, up to half a FIFO whenever that much is free.
HAL_StatusTypeDef transmit(SDMMC_TypeDef* s, const uint8_t* src, uint32_t bytes, uint32_t tickstart,
                           uint32_t timeout, uint32_t& err)
{
    uint32_t words = bytes / 4U;
    for (;;) {
        const uint32_t star = s->STAR;
        if ((star & kDataErrorFlags) != 0U) {
            err |= data_errors(star);
            return HAL_ERROR;
        }
        if ((star & SDMMC_STAR_DATAEND) != 0U) {
            return HAL_OK;
        }
        if ((star & SDMMC_STAR_TXFIFOHE) != 0U && words > 0U) {
            const uint32_t n = words < 8U ? words : 8U;
            for (uint32_t k = 0; k < n; ++k) {
                s->FIFOR = load_word(src);
            }
            words -= n;
        }
        if (timed_out(tickstart, timeout)) {
            err |= HAL_SD_ERROR_TIMEOUT;
            return HAL_TIMEOUT;
        }
    }
}

// Reads one of the card's registers that come over the data lines (SD
// status, SCR, switch status): `bytes` long, in blocks of the same size.
uint32_t read_register(SD_HandleTypeDef* hsd, uint32_t index, uint32_t arg, bool app, uint8_t* out, uint32_t bytes,
                       uint32_t block_pow2)
{
    SDMMC_TypeDef* s = hsd->Instance;
    prepare_data(s, bytes, block_pow2, true);
    uint32_t err = app ? send_app_command(hsd, index, arg, Resp::R1, SDMMC_CMDR_CMDTRANS, nullptr)
                       : send_command(s, index, arg, Resp::R1, SDMMC_CMDR_CMDTRANS);
    if (err == HAL_SD_ERROR_NONE) {
        receive(s, out, bytes, HAL_GetTick(), SDMMC_DATATIMEOUT, err);
    }
    s->ICR = kDataFlags;
    return err;
}

// ---- Card set-up steps -----------------------------------------------------------------

// CMD0, CMD8 and the operating-condition loop: the card leaves idle for ready.
uint32_t power_on(SD_HandleTypeDef* hsd)
{
    SDMMC_TypeDef* s = hsd->Instance;
    uint32_t err = send_command(s, kCmdGoIdle, 0U, Resp::None);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    uint32_t r7 = 0U;
    err = send_command(s, kCmdSendIfCond, kIfCondCheck, Resp::R7, 0U, &r7);
    if (err == HAL_SD_ERROR_NONE) {
        if ((r7 & 0xFFFU) != kIfCondCheck) {
            return HAL_SD_ERROR_INVALID_VOLTRANGE;  // the card refuses this supply range
        }
        hsd->SdCard.CardVersion = CARD_V2_X;
    } else if (err == HAL_SD_ERROR_CMD_RSP_TIMEOUT) {
        // A version 1 card ignores CMD8 and keeps it as an illegal command
        // for its next status; going idle again clears that.
        hsd->SdCard.CardVersion = CARD_V1_X;
        err = send_command(s, kCmdGoIdle, 0U, Resp::None);
        if (err != HAL_SD_ERROR_NONE) {
            return err;
        }
    } else {
        return err;
    }

    const uint32_t arg = kOcrVoltageWindow | (hsd->SdCard.CardVersion == CARD_V2_X ? kOcrHcs : 0U);
    uint32_t ocr = 0U;
    for (uint32_t trial = 0; trial < SDMMC_MAX_VOLT_TRIAL; ++trial) {
        err = send_app_command(hsd, kAcmdSendOpCond, arg, Resp::R3, 0U, &ocr);
        if (err != HAL_SD_ERROR_NONE) {
            return err;
        }
        if ((ocr & kOcrReady) != 0U) {
            hsd->SdCard.CardType = (ocr & kOcrHcs) != 0U ? CARD_SDHC_SDXC : CARD_SDSC;
            return HAL_SD_ERROR_NONE;
        }
    }
    return HAL_SD_ERROR_INVALID_VOLTRANGE;
}

// Bits hi..lo of a 128-bit register held as four words, the first the highest.
uint32_t reg128_bits(const uint32_t reg[4], unsigned hi, unsigned lo)
{
    uint32_t v = 0U;
    for (unsigned b = hi + 1U; b-- > lo;) {
        v = (v << 1) | ((reg[3U - b / 32U] >> (b % 32U)) & 1U);
    }
    return v;
}

uint32_t decode_csd(SD_HandleTypeDef* hsd)
{
    HAL_SD_CardInfoTypeDef& card = hsd->SdCard;
    card.Class = reg128_bits(hsd->CSD, 95, 84);
    switch (reg128_bits(hsd->CSD, 127, 126)) {
    case 0: {  // version 1.0: capacity from C_SIZE, C_SIZE_MULT and READ_BL_LEN
        const uint32_t c_size = reg128_bits(hsd->CSD, 73, 62);
        const uint32_t mult = reg128_bits(hsd->CSD, 49, 47);
        const uint32_t read_bl_len = reg128_bits(hsd->CSD, 83, 80);
        if (read_bl_len < 9U || read_bl_len > 11U) {
            return HAL_SD_ERROR_UNSUPPORTED_FEATURE;
        }
        card.BlockNbr = (c_size + 1U) << (mult + 2U);
        card.BlockSize = 1U << read_bl_len;
        card.LogBlockNbr = card.BlockNbr * (card.BlockSize / 512U);
        break;
    }
    case 1:  // version 2.0: C_SIZE in units of 512 KB
        card.BlockNbr = (reg128_bits(hsd->CSD, 69, 48) + 1U) * 1024U;
        card.BlockSize = 512U;
        card.LogBlockNbr = card.BlockNbr;
        break;
    default: return HAL_SD_ERROR_UNSUPPORTED_FEATURE;
    }
    card.LogBlockSize = 512U;
    return HAL_SD_ERROR_NONE;
}

// CID, relative address, CSD, geometry; then the card is selected.
uint32_t identify(SD_HandleTypeDef* hsd)
{
    SDMMC_TypeDef* s = hsd->Instance;
    uint32_t err = send_command(s, kCmdAllSendCid, 0U, Resp::R2, 0U, hsd->CID);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    uint32_t r6 = 0U;
    err = send_command(s, kCmdSendRelAddr, 0U, Resp::R6, 0U, &r6);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    hsd->SdCard.RelCardAdd = r6 >> 16;
    err = send_command(s, kCmdSendCsd, hsd->SdCard.RelCardAdd << 16, Resp::R2, 0U, hsd->CSD);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    err = decode_csd(hsd);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    err = send_command(s, kCmdSelect, hsd->SdCard.RelCardAdd << 16, Resp::R1b);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    // Standard-capacity cards take their block length from CMD16; 512 is
    // the only length the transfers use.
    return send_command(s, kCmdBlockLen, BLOCKSIZE, Resp::R1);
}

uint32_t read_card_speed(SD_HandleTypeDef* hsd)
{
    uint8_t status[64];
    const uint32_t err = read_register(hsd, kAcmdSdStatus, 0U, true, status, sizeof status, 6U);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    const uint32_t uhs_speed_grade = status[14] >> 4;
    const uint32_t uhs_au_size = status[14] & 0x0FU;
    if (hsd->SdCard.CardType == CARD_SDSC) {
        hsd->SdCard.CardSpeed = CARD_NORMAL_SPEED;
    } else if (uhs_speed_grade != 0U || uhs_au_size != 0U) {
        hsd->SdCard.CardSpeed = CARD_ULTRA_HIGH_SPEED;
    } else {
        hsd->SdCard.CardSpeed = CARD_HIGH_SPEED;
    }
    return HAL_SD_ERROR_NONE;
}

// Tells the card its bus width; for four lines only after its SCR says it has them.
uint32_t switch_card_bus(SD_HandleTypeDef* hsd, uint32_t wide)
{
    if (wide == SDMMC_BUS_WIDE_8B) {
        return HAL_SD_ERROR_UNSUPPORTED_FEATURE;  // SD cards have one or four data lines
    }
    if (wide == SDMMC_BUS_WIDE_4B) {
        uint8_t scr[8];
        const uint32_t err = read_register(hsd, kAcmdSendScr, 0U, true, scr, sizeof scr, 3U);
        if (err != HAL_SD_ERROR_NONE) {
            return err;
        }
        if ((scr[1] & 0x04U) == 0U) {  // SD_BUS_WIDTHS bit 50: four lines
            return HAL_SD_ERROR_REQUEST_NOT_APPLICABLE;
        }
    }
    return send_app_command(hsd, kAcmdBusWidth, wide == SDMMC_BUS_WIDE_4B ? 2U : 0U, Resp::R1, 0U, nullptr);
}

// Below 4 the requested divider is raised to what the card's speed allows.
uint32_t transfer_divider(const SD_HandleTypeDef* hsd)
{
    if (hsd->Init.ClockDiv >= 4U) {
        return hsd->Init.ClockDiv;
    }
    switch (hsd->SdCard.CardSpeed) {
    case CARD_ULTRA_HIGH_SPEED: return hsd->Init.ClockDiv;
    case CARD_HIGH_SPEED: return SDMMC_HSpeed_CLK_DIV;
    default: return SDMMC_NSpeed_CLK_DIV;
    }
}

void program_transfer_clock(SD_HandleTypeDef* hsd, uint32_t wide)
{
    hsd->Instance->CLKCR = hsd->Init.ClockEdge | hsd->Init.ClockPowerSave | wide | hsd->Init.HardwareFlowControl |
                           (transfer_divider(hsd) & SDMMC_CLKCR_CLKDIV);
}

uint32_t switch_high_speed(SD_HandleTypeDef* hsd)
{
    uint8_t status[64];
    const uint32_t err = read_register(hsd, kCmdSwitch, kSwitchHighSpeed, false, status, sizeof status, 6U);
    if (err != HAL_SD_ERROR_NONE) {
        return err;
    }
    // Group 1 support bit 1 (byte 13) and the function group 1 now runs (byte 16).
    if ((status[13] & 0x02U) == 0U || (status[16] & 0x0FU) != 1U) {
        return HAL_SD_ERROR_UNSUPPORTED_FEATURE;
    }
    return HAL_SD_ERROR_NONE;
}

// Gives up at once when the card stops answering: its state cannot change
// back to transfer without it.
HAL_StatusTypeDef wait_transfer_state(SD_HandleTypeDef* hsd, uint32_t timeout, uint32_t& err)
{
    const uint32_t tickstart = HAL_GetTick();
    for (;;) {
        uint32_t status = 0U;
        err = send_command(hsd->Instance, kCmdSendStatus, hsd->SdCard.RelCardAdd << 16, Resp::R1, 0U, &status);
        if (err != HAL_SD_ERROR_NONE) {
            return HAL_ERROR;
        }
        if (((status >> 9) & 0xFU) == HAL_SD_CARD_TRANSFER) {
            return HAL_OK;
        }
        if ((HAL_GetTick() - tickstart) >= timeout) {
            err = HAL_SD_ERROR_TIMEOUT;
            return HAL_TIMEOUT;
        }
    }
}

HAL_StatusTypeDef end_with(SD_HandleTypeDef* hsd, HAL_StatusTypeDef status, uint32_t err)
{
    hsd->Instance->ICR = kCmdFlags | kDataFlags;
    hsd->ErrorCode = hsd->ErrorCode | err;
    hsd->Context = 0U;
    hsd->State = HAL_SD_STATE_READY;
    return status;
}

// Checks shared by both transfer directions; HAL_OK leaves the handle busy.
HAL_StatusTypeDef begin_transfer(SD_HandleTypeDef* hsd, const void* data, uint32_t block, uint32_t count)
{
    if (data == nullptr) {
        hsd->ErrorCode = hsd->ErrorCode | HAL_SD_ERROR_PARAM;
        return HAL_ERROR;
    }
    if (hsd->State != HAL_SD_STATE_READY) {
        hsd->ErrorCode = hsd->ErrorCode | HAL_SD_ERROR_BUSY;
        return HAL_ERROR;
    }
    hsd->ErrorCode = HAL_SD_ERROR_NONE;
    if (count == 0U) {
        hsd->ErrorCode = HAL_SD_ERROR_PARAM;
        return HAL_ERROR;
    }
    if (static_cast<uint64_t>(block) + count > hsd->SdCard.LogBlockNbr) {
        hsd->ErrorCode = HAL_SD_ERROR_ADDR_OUT_OF_RANGE;
        return HAL_ERROR;
    }
    hsd->State = HAL_SD_STATE_BUSY;
    return HAL_OK;
}

// Standard-capacity cards are addressed in bytes, the others in blocks.
uint32_t card_address(const SD_HandleTypeDef* hsd, uint32_t block)
{
    return hsd->SdCard.CardType == CARD_SDHC_SDXC ? block : block * BLOCKSIZE;
}

constexpr uint32_t kContextRead = 0x01U, kContextWrite = 0x02U;

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_SD_Init(SD_HandleTypeDef* hsd)
{
    if (hsd == nullptr) {
        return HAL_ERROR;
    }
    if (hsd->State == HAL_SD_STATE_RESET) {
        hsd->Lock = HAL_UNLOCKED;
        HAL_SD_MspInit(hsd);
    }
    hsd->State = HAL_SD_STATE_BUSY;
    if (HAL_SD_InitCard(hsd) != HAL_OK) {
        hsd->State = HAL_SD_STATE_READY;
        return HAL_ERROR;
    }
    hsd->State = HAL_SD_STATE_BUSY;
    uint32_t err = read_card_speed(hsd);
    if (err == HAL_SD_ERROR_NONE) {
        err = switch_card_bus(hsd, hsd->Init.BusWide);
    }
    if (err == HAL_SD_ERROR_NONE) {
        program_transfer_clock(hsd, hsd->Init.BusWide);
        if (hsd->SdCard.CardSpeed == CARD_HIGH_SPEED) {
            err = switch_high_speed(hsd);
        }
    }
    if (err != HAL_SD_ERROR_NONE) {
        return end_with(hsd, HAL_ERROR, err);
    }
    const HAL_StatusTypeDef status = wait_transfer_state(hsd, SDMMC_DATATIMEOUT, err);
    if (status != HAL_OK) {
        return end_with(hsd, status, err);
    }
    hsd->ErrorCode = HAL_SD_ERROR_NONE;
    return end_with(hsd, HAL_OK, HAL_SD_ERROR_NONE);
}

// Identification on one line at 200 kHz, ending with the card selected.
HAL_StatusTypeDef HAL_SD_InitCard(SD_HandleTypeDef* hsd)
{
    SDMMC_TypeDef* s = hsd->Instance;
    s->CLKCR = hsd->Init.ClockEdge | SDMMC_INIT_CLK_DIV;
    s->POWER = SDMMC_POWER_PWRCTRL;
    HAL_Delay(2);  // supply ramp and the card's first clocks before CMD0

    uint32_t err = power_on(hsd);
    if (err == HAL_SD_ERROR_NONE) {
        err = identify(hsd);
    }
    s->ICR = kCmdFlags | kDataFlags;
    if (err != HAL_SD_ERROR_NONE) {
        hsd->ErrorCode = hsd->ErrorCode | err;
        return HAL_ERROR;
    }
    return HAL_OK;
}

__weak void HAL_SD_MspInit(SD_HandleTypeDef* hsd) { UNUSED(hsd); }

HAL_StatusTypeDef HAL_SD_ReadBlocks(SD_HandleTypeDef* hsd, uint8_t* pData, uint32_t BlockAdd,
                                    uint32_t NumberOfBlocks, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    const HAL_StatusTypeDef begun = begin_transfer(hsd, pData, BlockAdd, NumberOfBlocks);
    if (begun != HAL_OK) {
        return begun;
    }
    hsd->Context = kContextRead;
    SDMMC_TypeDef* s = hsd->Instance;
    prepare_data(s, NumberOfBlocks * BLOCKSIZE, 9U, true);
    uint32_t err = send_command(s, NumberOfBlocks > 1U ? kCmdReadMulti : kCmdReadSingle, card_address(hsd, BlockAdd),
                                Resp::R1, SDMMC_CMDR_CMDTRANS);
    if (err != HAL_SD_ERROR_NONE) {
        return end_with(hsd, HAL_ERROR, err);
    }
    const HAL_StatusTypeDef status = receive(s, pData, NumberOfBlocks * BLOCKSIZE, tickstart, Timeout, err);
    if (status != HAL_OK) {
        return end_with(hsd, status, err);
    }
    if (NumberOfBlocks > 1U) {
        err = send_command(s, kCmdStop, 0U, Resp::R1b, SDMMC_CMDR_CMDSTOP);
    }
    return end_with(hsd, err == HAL_SD_ERROR_NONE ? HAL_OK : HAL_ERROR, err);
}

// Returns once the data is on the card; the card may still be programming it.
HAL_StatusTypeDef HAL_SD_WriteBlocks(SD_HandleTypeDef* hsd, const uint8_t* pData, uint32_t BlockAdd,
                                     uint32_t NumberOfBlocks, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    const HAL_StatusTypeDef begun = begin_transfer(hsd, pData, BlockAdd, NumberOfBlocks);
    if (begun != HAL_OK) {
        return begun;
    }
    hsd->Context = kContextWrite;
    SDMMC_TypeDef* s = hsd->Instance;
    prepare_data(s, NumberOfBlocks * BLOCKSIZE, 9U, false);
    uint32_t err = send_command(s, NumberOfBlocks > 1U ? kCmdWriteMulti : kCmdWriteSingle,
                                card_address(hsd, BlockAdd), Resp::R1, SDMMC_CMDR_CMDTRANS);
    if (err != HAL_SD_ERROR_NONE) {
        return end_with(hsd, HAL_ERROR, err);
    }
    const HAL_StatusTypeDef status = transmit(s, pData, NumberOfBlocks * BLOCKSIZE, tickstart, Timeout, err);
    if (status != HAL_OK) {
        return end_with(hsd, status, err);
    }
    if (NumberOfBlocks > 1U) {
        err = send_command(s, kCmdStop, 0U, Resp::R1b, SDMMC_CMDR_CMDSTOP);
    }
    return end_with(hsd, err == HAL_SD_ERROR_NONE ? HAL_OK : HAL_ERROR, err);
}

HAL_StatusTypeDef HAL_SD_ConfigWideBusOperation(SD_HandleTypeDef* hsd, uint32_t WideMode)
{
    hsd->State = HAL_SD_STATE_BUSY;
    hsd->ErrorCode = hsd->ErrorCode | switch_card_bus(hsd, WideMode);
    if (hsd->ErrorCode != HAL_SD_ERROR_NONE) {
        return end_with(hsd, HAL_ERROR, HAL_SD_ERROR_NONE);
    }
    program_transfer_clock(hsd, WideMode);
    return end_with(hsd, HAL_OK, HAL_SD_ERROR_NONE);
}

// One status query; 0 (no card state) when it fails.
HAL_SD_CardStateTypeDef HAL_SD_GetCardState(SD_HandleTypeDef* hsd)
{
    uint32_t status = 0U;
    const uint32_t err =
        send_command(hsd->Instance, kCmdSendStatus, hsd->SdCard.RelCardAdd << 16, Resp::R1, 0U, &status);
    if (err != HAL_SD_ERROR_NONE) {
        hsd->ErrorCode = hsd->ErrorCode | err;
        return 0U;
    }
    return (status >> 9) & 0xFU;
}

HAL_StatusTypeDef HAL_SD_GetCardInfo(SD_HandleTypeDef* hsd, HAL_SD_CardInfoTypeDef* pCardInfo)
{
    pCardInfo->CardType = hsd->SdCard.CardType;
    pCardInfo->CardVersion = hsd->SdCard.CardVersion;
    pCardInfo->Class = hsd->SdCard.Class;
    pCardInfo->RelCardAdd = hsd->SdCard.RelCardAdd;
    pCardInfo->BlockNbr = hsd->SdCard.BlockNbr;
    pCardInfo->BlockSize = hsd->SdCard.BlockSize;
    pCardInfo->LogBlockNbr = hsd->SdCard.LogBlockNbr;
    pCardInfo->LogBlockSize = hsd->SdCard.LogBlockSize;
    return HAL_OK;
}

HAL_SD_StateTypeDef HAL_SD_GetState(const SD_HandleTypeDef* hsd) { return hsd->State; }

uint32_t HAL_SD_GetError(const SD_HandleTypeDef* hsd) { return hsd->ErrorCode; }

// Serves the host's enabled interrupt sources: a data error or the data end
// of the transfer under way ends it and reports it through the callbacks.
void HAL_SD_IRQHandler(SD_HandleTypeDef* hsd)
{
    SDMMC_TypeDef* s = hsd->Instance;
    const uint32_t pending = s->STAR & s->MASKR;
    if (pending == 0U) {
        return;
    }
    s->ICR = pending & SDMMC_ICR_STATIC_FLAGS;
    const uint32_t context = hsd->Context;
    if ((pending & kDataErrorFlags) != 0U) {
        s->MASKR = 0U;
        hsd->ErrorCode = hsd->ErrorCode | data_errors(pending);
        hsd->Context = 0U;
        hsd->State = HAL_SD_STATE_READY;
        HAL_SD_ErrorCallback(hsd);
        return;
    }
    if ((pending & SDMMC_STAR_DATAEND) != 0U) {
        s->MASKR = s->MASKR & ~(kDataFlags | SDMMC_STAR_TXFIFOHE | SDMMC_STAR_RXFIFOHF);
        hsd->Context = 0U;
        hsd->State = HAL_SD_STATE_READY;
        if ((context & kContextRead) != 0U) {
            HAL_SD_RxCpltCallback(hsd);
        } else if ((context & kContextWrite) != 0U) {
            HAL_SD_TxCpltCallback(hsd);
        }
    }
}

__weak void HAL_SD_TxCpltCallback(SD_HandleTypeDef* hsd) { UNUSED(hsd); }
__weak void HAL_SD_RxCpltCallback(SD_HandleTypeDef* hsd) { UNUSED(hsd); }
__weak void HAL_SD_ErrorCallback(SD_HandleTypeDef* hsd) { UNUSED(hsd); }

}  // extern "C"
