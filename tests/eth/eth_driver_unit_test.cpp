// The platform's Ethernet driver on an in-process board: set-up, the receive
// and transmit rings against the MAC/DMA model with a test peer on the
// cable, start/stop and configuration rules, the interrupt dispatcher, and
// the MPU calls of the same image. Descriptors and buffers live in static
// storage, where the DMA's 32-bit addresses reach them.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pin_setup.h"
#include "clock_config.h"
#include "sim/eth_mac.h"
#include "sim/eth_wire.h"
#include "sim/lan8742.h"
#include "stm32h7xx_hal.h"

using sim::EthBytes;
using sim::kMs;
using sim::kNever;
using sim::kUs;
using sim::Time;

namespace {

// Shared by every test and reset to a zeroed value by the fixture's constructor, so each test's
// Init starts from the reset state and from null descriptor lists.
ETH_HandleTypeDef g_heth;
// The tests treat both rings as four entries: ring length registers read 3, the tail after Init
// sits on index 3, and 7 buffers at two per descriptor cannot fit. The Init and dead-driver checks
// loop over one count for both lists, so they assume the two counts are equal.
ETH_DMADescTypeDef g_tx[ETH_TX_DESC_CNT];
ETH_DMADescTypeDef g_rx[ETH_RX_DESC_CNT];
// One buffer per receive descriptor: init_and_assign pairs g_rx_buff[i] with descriptor i, which
// is why the tests can name the descriptor a frame landed in by its buffer.
uint8_t g_rx_buff[ETH_RX_DESC_CNT][ETH_MAX_PACKET_SIZE];
// Eight transmit slots of 128 bytes; send() with first_slot 1 and 7 buffers uses slots 1 to 7, the
// last one.
uint8_t g_tx_data[8][128];
// Destination of every frame sent to the board, and what the MAC's source-address replacement
// writes into frames the board sends.
uint8_t g_mac[6] = {0x02, 0x80, 0xE1, 0x11, 0x22, 0x33};
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC};

// These four counters are reset by the fixture and raised only by the MSP hook and the three
// callbacks below.
int g_msp_calls = 0;
int g_rx_callbacks = 0;
int g_tx_callbacks = 0;
int g_dma_error_callbacks = 0;

// Truncates a pointer to the 32 bits the descriptor words and DMA registers hold, so the two can
// be compared directly.
uint32_t addr(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A frame from the peer to the board (no FCS): our address, the peer's, a
// local experimental EtherType (no checksum offload applies) and a payload
// numbered from `seed`.
EthBytes frame_to_board(size_t len, uint8_t seed)
{
    // `len` must be at least 14 for the header writes; the tests pass 60 and more.
    EthBytes f(len);
    std::memcpy(&f[0], g_mac, 6);
    std::memcpy(&f[6], kPeerMac, 6);
    f[12] = 0x88;
    f[13] = 0xB5;
    // The payload byte is seed plus its offset, truncated to 8 bits: with seed 2, byte 14 is 16
    // and byte 299 is 301 mod 256 = 45. Frames with different seeds therefore differ byte for
    // byte.
    for (size_t i = 14; i < len; ++i) {
        f[i] = static_cast<uint8_t>(seed + i);
    }
    return f;
}

}  // namespace

// Defined empty, so any call to it returns and the test goes on.
extern "C" void Error_Handler(void) {}

// The image's low-level hook switches the MAC clocks on; here it also counts.
extern "C" void HAL_ETH_MspInit(ETH_HandleTypeDef* heth)
{
    // The clocks are enabled only for the ETH instance, but the count at the end is taken for any
    // handle. The MSP checks rely on that count.
    if (heth->Instance == ETH) {
        __HAL_RCC_ETH1MAC_CLK_ENABLE();
        __HAL_RCC_ETH1TX_CLK_ENABLE();
        __HAL_RCC_ETH1RX_CLK_ENABLE();
    }
    ++g_msp_calls;
}
// Each callback only counts; the interrupt test reads the three counters after calling the
// dispatcher.
extern "C" void HAL_ETH_RxCpltCallback(ETH_HandleTypeDef*) { ++g_rx_callbacks; }
extern "C" void HAL_ETH_TxCpltCallback(ETH_HandleTypeDef*) { ++g_tx_callbacks; }
extern "C" void HAL_ETH_DMAErrorCallback(ETH_HandleTypeDef*) { ++g_dma_error_callbacks; }

namespace {

// Each test gets a board with the MAC model and a test peer on the wire, a zeroed handle, and
// garbage-filled descriptors. Tests then call init_and_assign, wait_for_link or running as they
// need.
class EthDriver : public board_test::BoardFixture {
protected:
    // The derived fixtures' options reach the board unchanged, with the fast PHY negotiation
    // appended.
    explicit EthDriver(std::vector<std::string> options = {}) : BoardFixture(with_fast_link(std::move(options)))
    {
        g_heth = ETH_HandleTypeDef{};
        g_msp_calls = g_rx_callbacks = g_tx_callbacks = g_dma_error_callbacks = 0;
        // Whatever the memory held before: the set-up must not rely on it.
        std::memset(g_tx, 0xA5, sizeof g_tx);
        std::memset(g_rx, 0xA5, sizeof g_rx);
        // The buffers are zeroed so that bytes left by a frame from an earlier test cannot satisfy
        // the memcmp checks.
        std::memset(g_rx_buff, 0, sizeof g_rx_buff);
        // Zeroing the tick before HAL_Init gives the timeout tests a known starting point for
        // HAL_GetTick.
        uwTick = 0;
        HAL_Init();
        // The Init test's expected MDC divider and 1 µs count assume the HCLK this clock tree
        // gives.
        BoardClock_Config(kClockTreeBase);
        board_test::route_pins(board(), "ETH");  // the image's pin set-up, which this test's MSP hook stands in for
        g_heth.Instance = ETH;
        // Init copies this address into MACA0HR and MACA0LR.
        g_heth.Init.MACAddr = g_mac;
        g_heth.Init.MediaInterface = HAL_ETH_RMII_MODE;
        g_heth.Init.TxDesc = g_tx;
        g_heth.Init.RxDesc = g_rx;
        // Accepted here, as is 512 in the multi-buffer test. The refused values in the
        // BadBufferLength table are either not multiples of four, zero, or 0x4000.
        g_heth.Init.RxBuffLen = 1524;
        // The wire takes ownership of the peer; peer_ stays valid as long as the board does, which
        // is the whole test.
        auto peer = std::make_unique<sim::EthTestPeer>();
        peer_ = peer.get();
        mac().wire().attach(std::move(peer));
    }

    // Appends a 5 ms negotiation so that wait_for_link, which polls at most 1000 times, finishes
    // quickly.
    static std::vector<std::string> with_fast_link(std::vector<std::string> options)
    {
        options.push_back("phy-negotiation=5ms");
        return options;
    }

    // The MAC model is looked up by its board name each time; the tests use it for the wire and
    // the receive statistics.
    sim::EthMac& mac() { return *board().model<sim::EthMac>("ETH"); }

    // ASSERT inside a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void init_and_assign()
    {
        ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
        // A failed assignment stops the loop, leaving the remaining descriptors without buffers.
        for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
            ASSERT_EQ(HAL_ETH_DescAssignMemory(&g_heth, i, g_rx_buff[i], nullptr), HAL_OK);
        }
    }

    void wait_for_link()
    {
        // One simulated millisecond per pass, for at most one second, then a fatal check that the
        // PHY reports the link.
        for (int i = 0; i < 1000 && !board().wiring().phy()->link_up(); ++i) {
            idle(1 * kMs);
        }
        ASSERT_TRUE(board().wiring().phy()->link_up());
    }

    // Set up, buffers given, MAC started, link up.
    void running()
    {
        ASSERT_NO_FATAL_FAILURE(init_and_assign());
        ASSERT_NO_FATAL_FAILURE(wait_for_link());
        // Start comes after the link is up, so frames sent by the peer find a receiving MAC.
        ASSERT_EQ(HAL_ETH_Start(&g_heth), HAL_OK);
    }

    // The peer sends `f`; returns once the DMA has had time to store it.
    void deliver(const EthBytes& f)
    {
        // send() returns when the frame will have fully arrived, or kNever when the peer cannot
        // send it. The idle covers the rest of the wire time plus 20 µs for the DMA write-back.
        const Time at = peer_->send(f, now());
        ASSERT_NE(at, kNever);
        idle(at - now() + 20 * kUs);
    }

    sim::EthTestPeer* peer_ = nullptr;
};

// ---- Set-up ----------------------------------------------------------------------------------------

TEST_F(EthDriver, InitProgramsInterfaceMacDmaRingsAndAddress)
{
    // Init alone: the MAC and both DMA directions stay off until HAL_ETH_Start.
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    EXPECT_EQ(g_msp_calls, 1);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);
    EXPECT_EQ(g_heth.RxState, HAL_ETH_STATE_READY);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_NONE);

    // The interface selection in SYSCFG PMCR only takes effect with the SYSCFG clock on, so Init
    // must enable it.
    EXPECT_NE(RCC->APB4ENR & RCC_APB4ENR_SYSCFGEN, 0U);
    EXPECT_EQ(SYSCFG->PMCR & SYSCFG_PMCR_EPIS_SEL, 0x00800000U);  // 100: RMII

    // 200 MHz HCLK: MDC at HCLK/102, 1 us tick from 199.
    EXPECT_EQ(ETH->MACMDIOAR & ETH_MACMDIOAR_CR, ETH_MACMDIOAR_CR_DIV102);
    EXPECT_EQ(ETH->MAC1USTCR, 199U);

    const uint32_t maccr = ETH->MACCR;
    EXPECT_EQ(maccr & (ETH_MACCR_FES | ETH_MACCR_DM), ETH_MACCR_FES | ETH_MACCR_DM);
    EXPECT_NE(maccr & ETH_MACCR_IPC, 0U);
    EXPECT_EQ(maccr & (ETH_MACCR_ACS | ETH_MACCR_CST), ETH_MACCR_ACS | ETH_MACCR_CST);
    EXPECT_EQ(maccr & ETH_MACCR_SARC, 3U << ETH_MACCR_SARC_Pos);  // replace with address 0
    // Transmit and receive are enabled later by Start, and cleared again by Stop.
    EXPECT_EQ(maccr & (ETH_MACCR_TE | ETH_MACCR_RE), 0U);
    EXPECT_NE(ETH->MTLTXQOMR & ETH_MTLTXQOMR_TSF, 0U);
    EXPECT_NE(ETH->MTLRXQOMR & ETH_MTLRXQOMR_RSF, 0U);
    EXPECT_EQ(ETH->MTLRXQOMR & ETH_MTLRXQOMR_DIS_TCP_EF, 0U);  // checksum errors dropped

    // A skip length of 2 between descriptors steps over the BackupAddr0/1 words that each array
    // element carries after DESC0 to DESC3.
    EXPECT_EQ((ETH->DMACCR & ETH_DMACCR_DSL) >> ETH_DMACCR_DSL_Pos, 2U);
    EXPECT_EQ((ETH->DMACRXCR & ETH_DMACRXCR_RBSZ) >> ETH_DMACRXCR_RBSZ_Pos, 1524U);
    EXPECT_EQ(ETH->DMACTXDLAR, addr(&g_tx[0]));
    EXPECT_EQ(ETH->DMACRXDLAR, addr(&g_rx[0]));
    // Ring lengths hold the count minus one: 3 for four descriptors.
    EXPECT_EQ(ETH->DMACTXRLR & ETH_DMACTXRLR_TDRL, 3U);
    EXPECT_EQ(ETH->DMACRXRLR & ETH_DMACRXRLR_RDRL, 3U);
    // The transmit tail starts at the first descriptor, but the receive tail is the last one,
    // g_rx[3]. The tail does not mean that buffers are assigned yet.
    EXPECT_EQ(ETH->DMACTXDTPR, addr(&g_tx[0]));
    EXPECT_EQ(ETH->DMACRXDTPR, addr(&g_rx[3]));
    EXPECT_EQ(ETH->DMACTXCR & ETH_DMACTXCR_ST, 0U);
    EXPECT_EQ(ETH->DMACRXCR & ETH_DMACRXCR_SR, 0U);

    // 02:80:E1:11:22:33: bytes 5,4 high (address-enable reads 1), 3..0 low.
    EXPECT_EQ(ETH->MACA0HR, 0x80003322U);
    EXPECT_EQ(ETH->MACA0LR, 0x11E18002U);

    // The descriptors were filled with 0xA5 by the fixture, so all-zero words prove that Init
    // cleared them.
    for (uint32_t i = 0; i < ETH_TX_DESC_CNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_heth.TxDescList.TxDesc[i], &g_tx[i]);
        EXPECT_EQ(g_tx[i].DESC0 | g_tx[i].DESC1 | g_tx[i].DESC2 | g_tx[i].DESC3, 0U);
        EXPECT_EQ(g_heth.RxDescList.RxDesc[i], &g_rx[i]);
        EXPECT_EQ(g_rx[i].DESC0 | g_rx[i].DESC1 | g_rx[i].DESC2 | g_rx[i].DESC3, 0U);
        EXPECT_EQ(g_rx[i].BackupAddr0 | g_rx[i].BackupAddr1, 0U);
    }
    // All ring indices begin at 0.
    EXPECT_EQ(g_heth.TxDescList.CurTxDesc, 0U);
    EXPECT_EQ(g_heth.RxDescList.CurRxDesc, 0U);
    EXPECT_EQ(g_heth.RxDescList.AppDescNbr, 0U);
}

TEST_F(EthDriver, MiiModeSelectsMii)
{
    // PMCR is preset to the RMII value, so the check proves Init clears the selection for MII
    // rather than finding it already clear.
    __HAL_RCC_SYSCFG_CLK_ENABLE();
    SYSCFG->PMCR = SYSCFG_ETH_RMII;
    g_heth.Init.MediaInterface = HAL_ETH_MII_MODE;
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    EXPECT_EQ(SYSCFG->PMCR & SYSCFG_PMCR_EPIS_SEL, 0U);
}

TEST_F(EthDriver, LowLevelHookRunsOnlyFromTheResetState)
{
    // The failing call already runs the hook and leaves the reset state. Neither later Init runs
    // it again, so the count stays at 1, even though Init succeeds from the error state and from
    // the ready state.
    g_heth.Init.RxBuffLen = 1522;
    EXPECT_EQ(HAL_ETH_Init(&g_heth), HAL_ERROR);
    g_heth.Init.RxBuffLen = 1524;
    EXPECT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    EXPECT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    EXPECT_EQ(g_msp_calls, 1);
}

// A handle whose set-up failed: the lists stay null and nothing may go
// through them or start the MAC, a stop included.
void expect_dead_driver(uint32_t error)
{
    // The precondition is that Init has just failed. Every check afterwards must leave the error
    // code, the error state and the stopped MAC and DMA as they were.
    EXPECT_EQ(g_heth.ErrorCode, error);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_ERROR);
    for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
        EXPECT_EQ(g_heth.RxDescList.RxDesc[i], nullptr);
        EXPECT_EQ(g_heth.TxDescList.TxDesc[i], nullptr);
    }
    // Each entry point that touches the lists is refused. A stop between two starts shows that
    // stopping does not bring the handle back to life.
    EXPECT_EQ(HAL_ETH_DescAssignMemory(&g_heth, 0, g_rx_buff[0], nullptr), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 0U);
    EXPECT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_ERROR);
    ETH_BufferTypeDef rx{};
    EXPECT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &rx), HAL_ERROR);
    ETH_BufferTypeDef tx{g_tx_data[0], 60, nullptr};
    ETH_TxPacketConfig cfg{};
    cfg.Length = 60;
    cfg.TxBuffer = &tx;
    EXPECT_EQ(HAL_ETH_Transmit(&g_heth, &cfg, 0), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_Start(&g_heth), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_Stop(&g_heth), HAL_ERROR);
    EXPECT_EQ(HAL_ETH_Start(&g_heth), HAL_ERROR);
    ETH_MACConfigTypeDef conf{};
    // Reading the configuration still works, since it comes from the registers, but writing it
    // back is refused.
    ASSERT_EQ(HAL_ETH_GetMACConfig(&g_heth, &conf), HAL_OK);
    EXPECT_EQ(HAL_ETH_SetMACConfig(&g_heth, &conf), HAL_ERROR);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_ERROR);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_TE | ETH_MACCR_RE), 0U);
    EXPECT_EQ(ETH->DMACTXCR & ETH_DMACTXCR_ST, 0U);
    EXPECT_EQ(ETH->DMACRXCR & ETH_DMACRXCR_SR, 0U);
}

class BadBufferLength : public EthDriver, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BadBufferLength, RefusedAsParameterErrorAndDriverStaysDead)
{
    g_heth.Init.RxBuffLen = GetParam();
    EXPECT_EQ(HAL_ETH_Init(&g_heth), HAL_ERROR);
    EXPECT_EQ(g_msp_calls, 1);
    expect_dead_driver(HAL_ETH_ERROR_PARAM);
}

// The generated names read Len1522, Len1525 and so on.
INSTANTIATE_TEST_SUITE_P(Table, BadBufferLength, ::testing::Values(1522U, 1525U, 1526U, 0U, 0x4000U),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return "Len" + std::to_string(i.param); });

class ResetStuck : public EthDriver {
protected:
    // A board option that keeps the MAC's software reset from ever completing.
    ResetStuck() : EthDriver({"eth-reset-stuck"}) {}
};

TEST_F(ResetStuck, InitGivesUpAfter500msAndDriverStaysDead)
{
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(HAL_ETH_Init(&g_heth), HAL_ERROR);
    const uint32_t took = HAL_GetTick() - start;
    // Init waits until more than ETH_SWRESET_TIMEOUT ticks have passed. In simulated time, this
    // lands within one or two ticks of the limit.
    EXPECT_GE(took, ETH_SWRESET_TIMEOUT + 1);
    EXPECT_LE(took, ETH_SWRESET_TIMEOUT + 2);
    expect_dead_driver(HAL_ETH_ERROR_TIMEOUT);
}

// ---- Receive descriptors ---------------------------------------------------------------------------

TEST_F(EthDriver, DescAssignMemoryArmsDescriptorAndRefusesBadArguments)
{
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    // Descriptors without buffers are never handed to the DMA by a poll.
    EXPECT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 0U);
    for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
        EXPECT_EQ(g_rx[i].DESC3, 0U);
    }
    // The index equals the descriptor count, one past the last, so the call is refused as a
    // parameter error.
    EXPECT_EQ(HAL_ETH_DescAssignMemory(&g_heth, ETH_RX_DESC_CNT, g_rx_buff[0], nullptr), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_PARAM);
    // The error code is cleared so that the next check sees only the next call's error.
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    EXPECT_EQ(HAL_ETH_DescAssignMemory(&g_heth, 1, nullptr, nullptr), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_PARAM);
    // A refused call leaves the descriptor unarmed.
    EXPECT_EQ(g_rx[1].DESC3, 0U);

    ASSERT_EQ(HAL_ETH_DescAssignMemory(&g_heth, 1, g_rx_buff[1], nullptr), HAL_OK);
    // The address is kept in BackupAddr0 as well, because the DMA's write-back overwrites DESC0.
    // Re-arming restores it from there, as the released-descriptor table shows with 0xDEAD0000.
    EXPECT_EQ(g_rx[1].DESC0, addr(g_rx_buff[1]));
    EXPECT_EQ(g_rx[1].BackupAddr0, addr(g_rx_buff[1]));
    EXPECT_EQ(g_rx[1].BackupAddr1, 0U);
    EXPECT_EQ(g_rx[1].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V);

    ASSERT_EQ(HAL_ETH_DescAssignMemory(&g_heth, 2, g_rx_buff[2], g_rx_buff[3]), HAL_OK);
    EXPECT_EQ(g_rx[2].DESC2, addr(g_rx_buff[3]));
    EXPECT_EQ(g_rx[2].BackupAddr1, addr(g_rx_buff[3]));
    EXPECT_EQ(g_rx[2].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V | ETH_DMARXNDESCRF_BUF2V);

    // With ItMode set, each armed descriptor also asks for a completion interrupt.
    g_heth.RxDescList.ItMode = 1;
    ASSERT_EQ(HAL_ETH_DescAssignMemory(&g_heth, 0, g_rx_buff[0], nullptr), HAL_OK);
    EXPECT_EQ(g_rx[0].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V | ETH_DMARXNDESCRF_IOC);
}

TEST_F(EthDriver, FrameIsHeldUntilRebuiltThenTheNextIsReported)
{
    ASSERT_NO_FATAL_FAILURE(running());
    const EthBytes first = frame_to_board(100, 1);
    const EthBytes second = frame_to_board(300, 2);
    ASSERT_NO_FATAL_FAILURE(deliver(first));
    ASSERT_NO_FATAL_FAILURE(deliver(second));

    // The poll finds the first frame in descriptor 0 and holds it until BuildRxDescriptors.
    ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
    ETH_BufferTypeDef rx{};
    ASSERT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &rx), HAL_OK);
    EXPECT_EQ(rx.buffer, g_rx_buff[0]);
    EXPECT_EQ(rx.len, 100U);  // the CRC stripped
    EXPECT_EQ(std::memcmp(rx.buffer, first.data(), first.size()), 0);
    uint32_t length = 0;
    ASSERT_EQ(HAL_ETH_GetRxDataLength(&g_heth, &length), HAL_OK);
    EXPECT_EQ(length, 100U);

    // The second frame waits in descriptor 1 while the first is held.
    EXPECT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 0U);
    // The DMA has already given descriptor 1 back, but the poll reports nothing new while a frame
    // is held.
    EXPECT_EQ(g_rx[1].DESC3 & ETH_DMARXNDESCWBF_OWN, 0U);

    // Rebuilding re-arms descriptor 0 from its backup address and moves the tail onto it.
    ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);
    EXPECT_EQ(g_rx[0].DESC0, addr(g_rx_buff[0]));
    EXPECT_EQ(g_rx[0].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V);
    EXPECT_EQ(ETH->DMACRXDTPR, addr(&g_rx[0]));

    ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
    ASSERT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &rx), HAL_OK);
    EXPECT_EQ(rx.buffer, g_rx_buff[1]);
    EXPECT_EQ(rx.len, 300U);
    EXPECT_EQ(std::memcmp(rx.buffer, second.data(), second.size()), 0);
    ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);

    EXPECT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 0U);
    EXPECT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_ERROR);  // nothing held
    // With nothing held, there is no length to report either.
    EXPECT_EQ(HAL_ETH_GetRxDataLength(&g_heth, &length), HAL_ERROR);
}

TEST_F(EthDriver, RingWrapsOverAllFourBuffers)
{
    ASSERT_NO_FATAL_FAILURE(running());
    // Six frames of 60 to 110 bytes on four descriptors: the fifth and sixth come back to buffers
    // 0 and 1. This works only because each frame is given back before the next one arrives, so
    // the MAC never finds the ring empty.
    const int expected_buffer[] = {0, 1, 2, 3, 0, 1};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const EthBytes f = frame_to_board(60 + 10 * n, static_cast<uint8_t>(n));
        ASSERT_NO_FATAL_FAILURE(deliver(f));
        ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
        ETH_BufferTypeDef rx{};
        ASSERT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &rx), HAL_OK);
        EXPECT_EQ(rx.buffer, g_rx_buff[expected_buffer[n]]);
        EXPECT_EQ(rx.len, f.size());
        EXPECT_EQ(std::memcmp(rx.buffer, f.data(), f.size()), 0);
        ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);
    }
    EXPECT_EQ(mac().stats().rx_no_descriptor, 0U);
}

TEST_F(EthDriver, FrameOverSeveralBuffersListedAlongTheLinks)
{
    // With 512-byte buffers, 1200 bytes fill descriptors 0 and 1 and put 176 bytes in descriptor
    // 2, hence three descriptors held.
    g_heth.Init.RxBuffLen = 512;
    ASSERT_NO_FATAL_FAILURE(running());
    const EthBytes f = frame_to_board(1200, 7);
    ASSERT_NO_FATAL_FAILURE(deliver(f));
    ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
    EXPECT_EQ(g_heth.RxDescList.AppDescNbr, 3U);
    uint32_t length = 0;
    ASSERT_EQ(HAL_ETH_GetRxDataLength(&g_heth, &length), HAL_OK);
    EXPECT_EQ(length, 1200U);

    ETH_BufferTypeDef pieces[3] = {};
    // A chain of two pieces for a three-buffer frame is refused.
    pieces[0].next = &pieces[1];
    // A list one piece short fails.
    EXPECT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &pieces[0]), HAL_ERROR);
    pieces[1].next = &pieces[2];
    ASSERT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &pieces[0]), HAL_OK);
    const uint32_t lens[3] = {512, 512, 176};
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].buffer, g_rx_buff[i]);
        EXPECT_EQ(pieces[i].len, lens[i]);
        EXPECT_EQ(std::memcmp(pieces[i].buffer, f.data() + offset, lens[i]), 0);
        offset += lens[i];
    }
    ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_rx[i].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V);
    }
    // After rebuilding, the tail is the last descriptor given back, g_rx[2].
    EXPECT_EQ(ETH->DMACRXDTPR, addr(&g_rx[2]));
}

// Descriptor states as the DMA could leave them, written by hand with the
// DMA stopped: what the poll reports and which descriptors it gives back.
struct ReleasedCase {
    const char* name;
    uint32_t desc3[4];      // written back by "the DMA"; OWN set = still the DMA's
    uint8_t available;
    // Index of the frame's first descriptor, number of data descriptors, and 0 or 1 trailing
    // context descriptor.
    uint32_t first, count, context;  // the held frame, when available
    // Bit i set means descriptor i must come back armed with its own buffer.
    uint32_t rearmed_mask;  // descriptors handed back to the DMA by the poll
    uint32_t tail;          // receive tail afterwards
    uint32_t cur;           // CurRxDesc afterwards
};

// Lets gtest name a failing case by its name instead of dumping the bytes.
void PrintTo(const ReleasedCase& c, std::ostream* os) { *os << c.name; }

// Short names for the write-back flags, so the table rows stay readable.
constexpr uint32_t kOwn = ETH_DMARXNDESCWBF_OWN, kFd = ETH_DMARXNDESCWBF_FD, kLd = ETH_DMARXNDESCWBF_LD,
                   kCtxt = ETH_DMARXNDESCWBF_CTXT, kEs = ETH_DMARXNDESCWBF_ES;

class ReleasedDescriptors : public EthDriver, public ::testing::WithParamInterface<ReleasedCase> {};

TEST_P(ReleasedDescriptors, PollReportsWholeFramesAndGivesBackTheRest)
{
    const ReleasedCase& c = GetParam();
    // Init without Start: the DMA stays stopped, so the hand-written DESC3 words are not touched
    // by it.
    ASSERT_NO_FATAL_FAILURE(init_and_assign());
    for (int i = 0; i < 4; ++i) {
        g_rx[i].DESC3 = c.desc3[i];
        if ((c.desc3[i] & kOwn) == 0U) {
            g_rx[i].DESC0 = 0xDEAD0000U;  // the write-back overwrites the address
        }
    }
    EXPECT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), c.available);
    if (c.available != 0U) {
        EXPECT_EQ(g_heth.RxDescList.FirstAppDesc, c.first);
        EXPECT_EQ(g_heth.RxDescList.AppDescNbr, c.count);
        EXPECT_EQ(g_heth.RxDescList.AppContextDesc, c.context);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Descriptors outside the mask must keep exactly what was written.
        if ((c.rearmed_mask >> i) & 1U) {
            EXPECT_EQ(g_rx[i].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V);
            EXPECT_EQ(g_rx[i].DESC0, addr(g_rx_buff[i]));
        } else {
            EXPECT_EQ(g_rx[i].DESC3, c.desc3[i]);
        }
    }
    EXPECT_EQ(ETH->DMACRXDTPR, addr(&g_rx[c.tail]));
    EXPECT_EQ(g_heth.RxDescList.CurRxDesc, c.cur);
    if (c.available != 0U) {
        // Giving the frame back re-arms its descriptors, context one included.
        ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);
        // The last descriptor of the held frame: with ContextAfterFrame, first 0, count 1 and
        // context 1 give descriptor 1. With EndWithoutStartThenFrame, first 1 and count 1 also
        // give descriptor 1.
        const uint32_t last = (c.first + c.count + c.context - 1U) % 4U;
        EXPECT_EQ(ETH->DMACRXDTPR, addr(&g_rx[last]));
        EXPECT_EQ(g_rx[last].DESC3, ETH_DMARXNDESCRF_OWN | ETH_DMARXNDESCRF_BUF1V);
        EXPECT_EQ(g_rx[last].DESC0, addr(g_rx_buff[last]));
    }
}

// LastPartMissing is a start in 0, nothing in 1 and OWN in 2: no whole frame, so 0 and 1 are
// re-armed (mask 0x3), the tail is 1 and Cur is 2. In EndWithoutStartThenFrame, the stray end in 0
// is given back (mask 0x1, tail 0) and the frame in 1 is held. WholeRingWithoutEnd gives all four
// back, and Cur wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleasedDescriptors,
    ::testing::Values(
        ReleasedCase{"NothingReleased", {kOwn, kOwn, kOwn, kOwn}, 0, 0, 0, 0, 0x0, 3, 0},
        ReleasedCase{"OneWholeFrame", {kFd | kLd | 64, kOwn, kOwn, kOwn}, 1, 0, 1, 0, 0x0, 3, 1},
        ReleasedCase{"LastPartMissing", {kFd | 1524, 1524, kOwn, kOwn}, 0, 0, 0, 0, 0x3, 1, 2},
        ReleasedCase{"EndWithoutStartThenFrame", {kLd | 900, kFd | kLd | 70, kOwn, kOwn}, 1, 1, 1, 0, 0x1, 0, 2},
        ReleasedCase{"FlaggedFrameThenFrame", {kFd | kLd | kEs | 1515, kFd | kLd | 70, kOwn, kOwn}, 1, 1, 1, 0, 0x1, 0, 2},
        ReleasedCase{"StartAgainBeforeEnd", {kFd | 1524, kFd | kLd | 80, kOwn, kOwn}, 1, 1, 1, 0, 0x1, 0, 2},
        ReleasedCase{"ContextAfterFrame", {kFd | kLd | 64, kCtxt, kOwn, kOwn}, 1, 0, 1, 1, 0x0, 3, 2},
        ReleasedCase{"WholeRingWithoutEnd", {kFd | 1524, 1524, 1524, 1524}, 0, 0, 0, 0, 0xF, 3, 0}),
    [](const ::testing::TestParamInfo<ReleasedCase>& i) { return std::string(i.param.name); });

// ---- Transmit descriptors ----------------------------------------------------------------------------

struct TxCase {
    const char* name;
    // From 1 to 4 pieces, at two pieces per descriptor.
    uint32_t buffers;
    uint32_t attributes;
};

void PrintTo(const TxCase& c, std::ostream* os) { *os << c.name; }

class TxDescriptors : public EthDriver, public ::testing::WithParamInterface<TxCase> {};

// The DMA is not started, so the descriptors keep what the driver wrote.
TEST_P(TxDescriptors, TwoBuffersADescriptorMarksAndOffloadControls)
{
    const TxCase& c = GetParam();
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    const uint32_t lens[4] = {14, 20, 8, 30};
    ETH_BufferTypeDef list[4] = {};
    uint32_t total = 0;
    for (uint32_t i = 0; i < c.buffers; ++i) {
        // The pieces are chained through `next`, and the last one ends the list with null.
        list[i] = {g_tx_data[i], lens[i], i + 1 < c.buffers ? &list[i + 1] : nullptr};
        total += lens[i];
    }
    ETH_TxPacketConfig cfg{};
    cfg.Attributes = c.attributes;
    cfg.Length = total;
    cfg.TxBuffer = list;
    cfg.CRCPadCtrl = ETH_CRC_INSERT;  // not the zero default, so it shows
    cfg.ChecksumCtrl = ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT_PHDR_CALC;

    // Timeout 0 and a DMA that does not run: the frame stays queued.
    EXPECT_EQ(HAL_ETH_Transmit(&g_heth, &cfg, 0), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_TIMEOUT);
    // A timeout on a queued frame is not a fatal error, so the handle stays ready.
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);

    // Two buffers per descriptor, rounded up: 3 buffers take 2 descriptors.
    const uint32_t descs = (c.buffers + 1) / 2;
    const bool csum = (c.attributes & ETH_TX_PACKETS_FEATURES_CSUM) != 0U;
    const bool crcpad = (c.attributes & ETH_TX_PACKETS_FEATURES_CRCPAD) != 0U;
    for (uint32_t d = 0; d < descs; ++d) {
        SCOPED_TRACE(d);
        const uint32_t b1 = 2 * d, b2 = 2 * d + 1;
        EXPECT_EQ(g_tx[d].DESC0, addr(g_tx_data[b1]));
        EXPECT_EQ(g_tx[d].DESC1, b2 < c.buffers ? addr(g_tx_data[b2]) : 0U);
        // The first buffer's length sits in the low half of DESC2 and the second's in the high
        // half. With two buffers, descriptor 0 holds 14 | 20 << 16.
        EXPECT_EQ(g_tx[d].DESC2, lens[b1] | (b2 < c.buffers ? lens[b2] << 16 : 0U));
        // Every descriptor carries OWN, the whole frame length, and the checksum control when
        // asked. Only the first carries FD and the CRC control, and only the last carries LD. With
        // NoOffloadAsked, descriptor 0 has only OWN, the 42-byte total and FD.
        uint32_t desc3 = ETH_DMATXNDESCRF_OWN | total;
        desc3 |= csum ? ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT_PHDR_CALC : 0U;
        desc3 |= d == 0 ? ETH_DMATXNDESCRF_FD | (crcpad ? ETH_CRC_INSERT : 0U) : 0U;
        desc3 |= d + 1 == descs ? ETH_DMATXNDESCRF_LD : 0U;
        EXPECT_EQ(g_tx[d].DESC3, desc3);
    }
    // The descriptor after the frame is left untouched.
    EXPECT_EQ(g_tx[descs].DESC3, 0U);
    EXPECT_EQ(g_heth.TxDescList.CurTxDesc, descs);
    // The tail points just past the frame's descriptors, at g_tx[descs].
    EXPECT_EQ(ETH->DMACTXDTPR, addr(&g_tx[descs]));
}

constexpr uint32_t kBoth = ETH_TX_PACKETS_FEATURES_CSUM | ETH_TX_PACKETS_FEATURES_CRCPAD;
INSTANTIATE_TEST_SUITE_P(Table, TxDescriptors,
                         ::testing::Values(TxCase{"OneBuffer", 1, kBoth}, TxCase{"TwoBuffers", 2, kBoth},
                                           TxCase{"ThreeBuffers", 3, kBoth}, TxCase{"FourBuffers", 4, kBoth},
                                           TxCase{"NoOffloadAsked", 3, 0}),
                         [](const ::testing::TestParamInfo<TxCase>& i) { return std::string(i.param.name); });

// send(2, ...) makes a 30-byte frame and send(6, ...) needs three descriptors. first_slot plus
// buffers must stay within the eight slots of g_tx_data.
class EthTransmit : public EthDriver {
protected:
    // One frame of `buffers` pieces (14 bytes of header, then 16 each),
    // header with the peer as destination and a zero source address.
    HAL_StatusTypeDef send(uint32_t buffers, uint32_t timeout, uint32_t first_slot = 0)
    {
        uint32_t total = 0;
        for (uint32_t i = 0; i < buffers; ++i) {
            uint8_t* b = g_tx_data[first_slot + i];
            const uint32_t len = i == 0 ? 14U : 16U;
            if (i == 0) {
                std::memcpy(b, kPeerMac, 6);
                // The source address is left at zero, so the checks can show that the MAC writes
                // in g_mac itself.
                std::memset(b + 6, 0, 6);
                b[12] = 0x88;
                b[13] = 0xB5;
            }
            list_[i] = {b, len, i + 1 < buffers ? &list_[i + 1] : nullptr};
            total += len;
        }
        cfg_ = ETH_TxPacketConfig{};
        cfg_.Attributes = kBoth;
        cfg_.Length = total;
        cfg_.TxBuffer = list_;
        // Pad to the 60-byte minimum and append the CRC.
        cfg_.CRCPadCtrl = ETH_CRC_PAD_INSERT;
        cfg_.ChecksumCtrl = ETH_CHECKSUM_IPHDR_PAYLOAD_INSERT_PHDR_CALC;
        return HAL_ETH_Transmit(&g_heth, &cfg_, timeout);
    }

    ETH_BufferTypeDef list_[8] = {};
    ETH_TxPacketConfig cfg_{};
};

TEST_F(EthTransmit, DescriptorStillOwnedByDmaRefusesTheFrameUntouched)
{
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    // Three one-descriptor frames queued on a DMA that does not run yet.
    for (int n = 0; n < 3; ++n) {
        // Each two-buffer frame takes one descriptor, so descriptors 0, 1 and 2 end up queued.
        EXPECT_EQ(send(2, 0), HAL_ERROR);  // queued; the DMA has not taken it
    }
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_TIMEOUT);
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    // Descriptor 3 is free, but the one after it (0, the next tail) is not.
    EXPECT_EQ(send(1, 0), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_BUSY);
    EXPECT_EQ(g_tx[3].DESC0 | g_tx[3].DESC1 | g_tx[3].DESC2 | g_tx[3].DESC3, 0U);
    // The refused frame moved neither the current index nor the tail.
    EXPECT_EQ(g_heth.TxDescList.CurTxDesc, 3U);
    EXPECT_EQ(ETH->DMACTXDTPR, addr(&g_tx[3]));
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);

    // Once the DMA runs, the three queued frames leave and the next is taken.
    ASSERT_NO_FATAL_FAILURE(wait_for_link());
    ASSERT_EQ(HAL_ETH_Start(&g_heth), HAL_OK);
    idle(1 * kMs);
    EXPECT_EQ(peer_->received.size(), 3U);
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    // Once the DMA has sent the queued frames, their descriptors are free again, and a 5 ms
    // timeout lets the call see its own descriptor given back.
    EXPECT_EQ(send(1, 5), HAL_OK);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_NONE);
    idle(1 * kMs);
    EXPECT_EQ(peer_->received.size(), 4U);
}

TEST_F(EthTransmit, FrameNeedingAnOwnedDescriptorIsRefused)
{
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    EXPECT_EQ(send(1, 0), HAL_ERROR);  // descriptor 0, queued
    // Six buffers need descriptors 1, 2 and 3, and 0 would be the tail.
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    // Slots 1 to 6 hold the six buffers.
    EXPECT_EQ(send(6, 0, 1), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_BUSY);
    EXPECT_EQ(g_tx[1].DESC3 | g_tx[2].DESC3 | g_tx[3].DESC3, 0U);
    // Seven or more buffers can never fit the ring.
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    // Seven buffers need four descriptors, the whole ring. This is a parameter error rather than a
    // busy ring.
    EXPECT_EQ(send(7, 0, 1), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_PARAM);
}

TEST_F(EthTransmit, ShortFrameLeavesPaddedWithCrcAndOurSourceAddress)
{
    ASSERT_NO_FATAL_FAILURE(running());
    // No waiting: the DMA still owns the descriptor at the first look.
    EXPECT_EQ(send(2, 0), HAL_ERROR);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_TIMEOUT);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);
    idle(1 * kMs);
    ASSERT_EQ(peer_->received.size(), 1U);
    const EthBytes& f = peer_->received[0].frame;
    ASSERT_EQ(f.size(), 64U);  // 30 bytes padded to 60, then the CRC
    // The MAC's CRC must check against the padded bytes.
    EXPECT_TRUE(sim::net::fcs_ok(f));
    EXPECT_EQ(std::memcmp(&f[0], kPeerMac, 6), 0);
    // Source-address replacement has filled in the board's address over the zeros.
    EXPECT_EQ(std::memcmp(&f[6], g_mac, 6), 0);
    // After a millisecond, the DMA has returned descriptor 0.
    EXPECT_EQ(g_tx[0].DESC3 & ETH_DMATXNDESCRF_OWN, 0U);

    // With time to wait, the same call sees the DMA give the descriptor back.
    g_heth.ErrorCode = HAL_ETH_ERROR_NONE;
    EXPECT_EQ(send(1, 5), HAL_OK);
    EXPECT_EQ(g_heth.ErrorCode, HAL_ETH_ERROR_NONE);
    EXPECT_EQ(g_tx[1].DESC3 & ETH_DMATXNDESCRF_OWN, 0U);
}

TEST_F(EthTransmit, BusErrorPutsDriverInErrorState)
{
    ASSERT_NO_FATAL_FAILURE(running());
    ETH_BufferTypeDef bad{reinterpret_cast<uint8_t*>(uintptr_t{0x10}), 60, nullptr};  // no memory there
    ETH_TxPacketConfig cfg{};
    cfg.Attributes = kBoth;
    cfg.Length = 60;
    cfg.TxBuffer = &bad;
    // The DMA reading an address without memory raises a fatal bus error. The driver records it in
    // DMAErrorCode and moves to the error state.
    EXPECT_EQ(HAL_ETH_Transmit(&g_heth, &cfg, 5), HAL_ERROR);
    EXPECT_NE(g_heth.ErrorCode & HAL_ETH_ERROR_DMA, 0U);
    EXPECT_NE(g_heth.DMAErrorCode & ETH_DMACSR_FBE, 0U);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_ERROR);
    EXPECT_EQ(send(1, 0), HAL_ERROR);  // refused in the error state
    // Neither the bad frame nor the refused one reached the peer.
    EXPECT_TRUE(peer_->received.empty());
}

// ---- Start, stop, MAC configuration -------------------------------------------------------------------

TEST_F(EthDriver, StartStopAndConfigurationFollowTheReceiveState)
{
    EXPECT_EQ(HAL_ETH_Start(&g_heth), HAL_ERROR);  // never set up
    EXPECT_EQ(HAL_ETH_Stop(&g_heth), HAL_ERROR);
    ASSERT_NO_FATAL_FAILURE(init_and_assign());

    ETH_MACConfigTypeDef conf{};
    ASSERT_EQ(HAL_ETH_GetMACConfig(&g_heth, &conf), HAL_OK);
    EXPECT_EQ(conf.Speed, ETH_SPEED_100M);
    EXPECT_EQ(conf.DuplexMode, ETH_FULLDUPLEX_MODE);
    conf.DuplexMode = ETH_HALFDUPLEX_MODE;
    EXPECT_EQ(HAL_ETH_SetMACConfig(&g_heth, &conf), HAL_OK);  // stopped after the set-up
    EXPECT_EQ(ETH->MACCR & ETH_MACCR_DM, 0U);

    ASSERT_EQ(HAL_ETH_Start(&g_heth), HAL_OK);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_TE | ETH_MACCR_RE), ETH_MACCR_TE | ETH_MACCR_RE);
    EXPECT_NE(ETH->DMACTXCR & ETH_DMACTXCR_ST, 0U);
    EXPECT_NE(ETH->DMACRXCR & ETH_DMACRXCR_SR, 0U);
    // Start enables no DMA interrupts; the interrupt test sets DMACIER by hand.
    EXPECT_EQ(ETH->DMACIER, 0U);
    EXPECT_EQ(g_heth.RxState, HAL_ETH_STATE_BUSY_RX);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);
    EXPECT_EQ(HAL_ETH_Start(&g_heth), HAL_ERROR);  // already running

    const uint32_t running_maccr = ETH->MACCR;
    conf.Speed = ETH_SPEED_10M;
    // Configuration is refused while running, and MACCR is left exactly as it was.
    EXPECT_EQ(HAL_ETH_SetMACConfig(&g_heth, &conf), HAL_ERROR);
    EXPECT_EQ(ETH->MACCR, running_maccr);

    ASSERT_EQ(HAL_ETH_Stop(&g_heth), HAL_OK);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_TE | ETH_MACCR_RE), 0U);
    EXPECT_EQ(ETH->DMACTXCR & ETH_DMACTXCR_ST, 0U);
    EXPECT_EQ(ETH->DMACRXCR & ETH_DMACRXCR_SR, 0U);
    EXPECT_EQ(g_heth.RxState, HAL_ETH_STATE_READY);
    EXPECT_EQ(g_heth.gState, HAL_ETH_STATE_READY);

    conf.Speed = ETH_SPEED_10M;
    conf.DuplexMode = ETH_FULLDUPLEX_MODE;
    // After Stop, configuration is accepted again. 10 Mbit/s clears FES, as the MACCR check below
    // shows.
    ASSERT_EQ(HAL_ETH_SetMACConfig(&g_heth, &conf), HAL_OK);
    ETH_MACConfigTypeDef back{};
    ASSERT_EQ(HAL_ETH_GetMACConfig(&g_heth, &back), HAL_OK);
    EXPECT_EQ(back.Speed, ETH_SPEED_10M);
    EXPECT_EQ(back.DuplexMode, ETH_FULLDUPLEX_MODE);
    EXPECT_EQ(back.ChecksumOffload, static_cast<uint32_t>(ENABLE));  // the rest as read
    EXPECT_EQ(back.SourceAddrControl, ETH_SOURCEADDRESS_REPLACE_ADDR0);
    EXPECT_EQ(back.TransmitQueueMode, ETH_TRANSMITSTOREFORWARD);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM | ETH_MACCR_IPC | ETH_MACCR_ACS | ETH_MACCR_CST),
              ETH_MACCR_DM | ETH_MACCR_IPC | ETH_MACCR_ACS | ETH_MACCR_CST);
}

TEST_F(EthTransmit, RestartGoesOnWhereTheRingsStood)
{
    ASSERT_NO_FATAL_FAILURE(running());
    // The first frame uses receive descriptor 0 and is given back; the send uses transmit
    // descriptor 0.
    ASSERT_NO_FATAL_FAILURE(deliver(frame_to_board(80, 1)));
    ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
    ASSERT_EQ(HAL_ETH_BuildRxDescriptors(&g_heth), HAL_OK);
    EXPECT_EQ(send(1, 5), HAL_OK);

    ASSERT_EQ(HAL_ETH_Stop(&g_heth), HAL_OK);
    ASSERT_EQ(HAL_ETH_Start(&g_heth), HAL_OK);

    const EthBytes again = frame_to_board(90, 2);
    ASSERT_NO_FATAL_FAILURE(deliver(again));
    ASSERT_EQ(HAL_ETH_IsRxDataAvailable(&g_heth), 1U);
    ETH_BufferTypeDef rx{};
    ASSERT_EQ(HAL_ETH_GetRxDataBuffer(&g_heth, &rx), HAL_OK);
    // After Stop and Start, receive goes on at descriptor 1 and transmit at descriptor 1, which
    // leaves CurTxDesc at 2. Stopping rewinds neither ring.
    EXPECT_EQ(rx.buffer, g_rx_buff[1]);
    EXPECT_EQ(rx.len, again.size());
    EXPECT_EQ(send(1, 5), HAL_OK);
    idle(1 * kMs);
    EXPECT_EQ(peer_->received.size(), 2U);
    EXPECT_EQ(g_heth.TxDescList.CurTxDesc, 2U);
}

// ---- Interrupt dispatcher ------------------------------------------------------------------------------

TEST_F(EthDriver, IrqHandlerDispatchesOnlyEnabledDmaEvents)
{
    ASSERT_EQ(HAL_ETH_Init(&g_heth), HAL_OK);
    g_heth.RxDescList.ItMode = 1;  // descriptors armed with completion interrupts
    for (uint32_t i = 0; i < ETH_RX_DESC_CNT; ++i) {
        ASSERT_EQ(HAL_ETH_DescAssignMemory(&g_heth, i, g_rx_buff[i], nullptr), HAL_OK);
    }
    ASSERT_NO_FATAL_FAILURE(wait_for_link());
    ASSERT_EQ(HAL_ETH_Start(&g_heth), HAL_OK);
    ASSERT_NO_FATAL_FAILURE(deliver(frame_to_board(70, 3)));
    // The DMA sets the receive status bit whether or not its interrupt is enabled.
    ASSERT_NE(ETH->DMACSR & ETH_DMACSR_RI, 0U);

    HAL_ETH_IRQHandler(&g_heth);  // receive interrupt not enabled: not served
    EXPECT_EQ(g_rx_callbacks, 0);
    EXPECT_NE(ETH->DMACSR & ETH_DMACSR_RI, 0U);

    // Enables receive and the normal-interrupt summary, the pair the dispatcher needs to serve
    // receive.
    ETH->DMACIER = ETH_DMACIER_RIE | ETH_DMACIER_NIE;
    HAL_ETH_IRQHandler(&g_heth);
    EXPECT_EQ(g_rx_callbacks, 1);
    EXPECT_EQ(g_tx_callbacks, 0);
    EXPECT_EQ(g_dma_error_callbacks, 0);
    // Serving the event cleared both status bits.
    EXPECT_EQ(ETH->DMACSR & (ETH_DMACSR_RI | ETH_DMACSR_NIS), 0U);
}

// ---- Memory protection and the D2 SRAM3 clock ------------------------------------------------------

TEST_F(EthDriver, MpuRegionsOverDescriptorsAndUpperSram3)
{
    HAL_MPU_Disable();
    EXPECT_EQ(MPU->CTRL, 0U);
    MPU_Region_InitTypeDef r{};
    r.Enable = MPU_REGION_ENABLE;
    r.Number = MPU_REGION_NUMBER0;
    r.BaseAddress = 0x30040000;
    r.Size = MPU_REGION_SIZE_256B;
    r.SubRegionDisable = 0x00;
    r.TypeExtField = MPU_TEX_LEVEL0;
    r.AccessPermission = MPU_REGION_FULL_ACCESS;
    r.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
    r.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
    r.IsCacheable = MPU_ACCESS_NOT_CACHEABLE;
    r.IsBufferable = MPU_ACCESS_BUFFERABLE;
    HAL_MPU_ConfigRegion(&r);
    r.Number = MPU_REGION_NUMBER1;
    r.BaseAddress = 0x30044000;
    r.Size = MPU_REGION_SIZE_16KB;
    r.IsCacheable = MPU_ACCESS_CACHEABLE;
    r.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
    HAL_MPU_ConfigRegion(&r);
    HAL_MPU_Enable(MPU_PRIVILEGED_DEFAULT);

    MPU->RNR = 0;
    // Masking the low 5 bits removes RBAR's region-number and valid fields, leaving the base.
    EXPECT_EQ(MPU->RBAR & ~0x1FU, 0x30040000U);
    // In RASR, 0x03000000 is full access, 0x00010000 is bufferable, and 0x0F is size field 7 (2^8
    // = 256 bytes) shifted left by one, plus enable. Region 1 below has cacheable (0x00020000) and
    // size field 13 for 16 KB, giving 0x1B.
    EXPECT_EQ(MPU->RASR, 0x0301000FU);
    MPU->RNR = 1;
    EXPECT_EQ(MPU->RBAR & ~0x1FU, 0x30044000U);
    EXPECT_EQ(MPU->RASR, 0x0302001BU);
    EXPECT_EQ(MPU->CTRL, 0x5U);                // enabled, default map for privileged code
    EXPECT_NE(SCB->SHCSR & (1U << 16), 0U);   // memory management fault on

    // r.Number is still 1, so only region 1 is switched off, which clears its RASR.
    r.Enable = MPU_REGION_DISABLE;
    HAL_MPU_ConfigRegion(&r);
    MPU->RNR = 1;
    EXPECT_EQ(MPU->RASR, 0U);
    HAL_MPU_Disable();
    EXPECT_EQ(MPU->CTRL, 0U);
    // Disabling the MPU also switches the memory management fault off again.
    EXPECT_EQ(SCB->SHCSR & (1U << 16), 0U);

    __HAL_RCC_D2SRAM3_CLK_ENABLE();
    // Bit 31 of AHB2ENR is the D2 SRAM3 clock enable that the macro sets.
    EXPECT_NE(RCC->AHB2ENR & (1U << 31), 0U);
}

}  // namespace
