// The Netreply image's parts that need no Ethernet MAC: the datagram it
// builds, the replies it counts, the send requests that cross from the PI11
// interrupt to the main loop (with the board's PI11 button), the MAC's
// low-level hook, the lwIP build it links and the assertion lines. lwIP runs on an in-process board with a test interface at
// 192.168.1.110/24 whose output keeps every IPv4 packet the stack sends.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "ethernetif.h"
#include "gpio.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/udp.h"
#include "main.h"
#include "netreply.h"
#include "sim/button.h"
#include "sim/gpio.h"
#include "system_stm32h7xx.h"
#include "usart.h"

namespace {

using sim::kMs;
using sim::kUs;

constexpr uint8_t kBoard[4] = {192, 168, 1, 110};
constexpr uint8_t kPeer[4] = {192, 168, 1, 206};
constexpr uint16_t kEchoPort = 7;

std::vector<std::vector<uint8_t>> g_sent;  // IPv4 packets the stack handed to the test interface
int g_edges_per_send = 0;                  // PI11 edges raised from inside each of the next sends
sim::GpioPort* g_port_i = nullptr;          // PI11's port on the test's board

// A press of the PI11 button: the pin falls, the EXTI interrupt is taken at
// the next register access (here the read-back of the pin), and the pin is
// released.
void press()
{
    g_port_i->drive(11, 0);
    (void)HAL_GPIO_ReadPin(GPIOI, GPIO_PIN_11);
    g_port_i->drive(11, 1);
    (void)HAL_GPIO_ReadPin(GPIOI, GPIO_PIN_11);
}

err_t keep_packet(struct netif*, struct pbuf* p, const ip4_addr_t*)
{
    std::vector<uint8_t> bytes(p->tot_len);
    pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
    g_sent.push_back(bytes);
    for (; g_edges_per_send > 0; --g_edges_per_send) {
        press();  // the interrupt lands while the main loop is serving requests
    }
    return ERR_OK;
}

err_t test_netif_init(struct netif* netif)
{
    netif->output = keep_packet;
    netif->mtu = 1500;
    netif->name[0] = 't';
    netif->name[1] = 'n';
    return ERR_OK;
}

uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }

// Elements on a pool's free list.
int free_elements(memp_t pool)
{
    int n = 0;
    for (const struct memp* m = *memp_pools[pool]->tab; m != nullptr; m = m->next) {
        ++n;
    }
    return n;
}

// lwIP keeps its state in statics and cannot be started twice in a process:
// each test leaves it as it found it (no control block, no interface, every
// pool element back), which TearDown checks.
class Netreply : public board_test::BoardFixture {
protected:
    void SetUp() override
    {
        g_port_i = &board().gpio(8);
        g_sent.clear();
        g_edges_per_send = 0;
        SystemInit();
        HAL_Init();
        huart1 = UART_HandleTypeDef{};  // the board is new for every test, the console's handle is not
        static bool started = false;
        if (!started) {
            lwip_init();
            started = true;
        }
        ip4_addr_t ip, mask, gw;
        IP4_ADDR(&ip, kBoard[0], kBoard[1], kBoard[2], kBoard[3]);
        IP4_ADDR(&mask, 255, 255, 255, 0);
        IP4_ADDR(&gw, 192, 168, 1, 1);
        ASSERT_NE(netif_add(&netif_, &ip, &mask, &gw, nullptr, test_netif_init, ip4_input), nullptr);
        netif_set_default(&netif_);
        netif_set_up(&netif_);
        netif_set_link_up(&netif_);
        message_count = 0;
        upcb = nullptr;
        (void)netreply_take_requests();
    }

    void TearDown() override
    {
        if (upcb != nullptr) {
            udp_remove(upcb);
            upcb = nullptr;
        }
        netif_remove(&netif_);
        EXPECT_EQ(free_elements(MEMP_PBUF_POOL), PBUF_POOL_SIZE) << "a pool pbuf was not given back";
        EXPECT_EQ(free_elements(MEMP_PBUF), MEMP_NUM_PBUF);
        EXPECT_EQ(free_elements(MEMP_UDP_PCB), MEMP_NUM_UDP_PCB);
        g_port_i = nullptr;
    }

    // A datagram from src:sport to the board's control block, handed to the
    // stack as the interface would.
    void receive(const uint8_t (&src)[4], uint16_t sport, const std::string& payload)
    {
        std::vector<uint8_t> b(28 + payload.size(), 0);
        const size_t total = b.size();
        b[0] = 0x45;
        b[2] = static_cast<uint8_t>(total >> 8);
        b[3] = static_cast<uint8_t>(total);
        b[8] = 64;
        b[9] = 17;
        std::copy(src, src + 4, &b[12]);
        std::copy(kBoard, kBoard + 4, &b[16]);
        b[20] = static_cast<uint8_t>(sport >> 8);
        b[21] = static_cast<uint8_t>(sport);
        b[22] = static_cast<uint8_t>(upcb->local_port >> 8);
        b[23] = static_cast<uint8_t>(upcb->local_port);
        b[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
        b[25] = static_cast<uint8_t>(8 + payload.size());
        std::copy(payload.begin(), payload.end(), &b[28]);
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(total), PBUF_POOL);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(pbuf_take(p, b.data(), static_cast<u16_t>(total)), ERR_OK);
        if (netif_.input(p, &netif_) != ERR_OK) {
            pbuf_free(p);
        }
    }

    // The payload of a UDP datagram the board sent to the echo service.
    static std::string payload_of(const std::vector<uint8_t>& ip)
    {
        const size_t header = (ip[0] & 0x0FU) * 4U;
        return std::string(ip.begin() + static_cast<long>(header) + 8, ip.end());
    }

    struct netif netif_ {};
};

// ---- the datagram ---------------------------------------------------------------------------

struct PayloadCase {
    const char* name;
    uint32_t count;
    const char* text;
};

class Payload : public Netreply, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(Payload, CountWrittenAsSignedDecimalAfterTheFixedText)
{
    message_count = GetParam().count;
    netreply_connect();
    ASSERT_NE(upcb, nullptr);
    netreply_send();

    ASSERT_EQ(g_sent.size(), 1u);
    const std::vector<uint8_t>& ip = g_sent[0];
    ASSERT_GE(ip.size(), 28u);
    EXPECT_EQ(ip[0], 0x45);  // IPv4, no options
    EXPECT_EQ(ip[8], 255);   // time to live
    EXPECT_EQ(ip[9], 17);    // UDP
    EXPECT_EQ(std::vector<uint8_t>(ip.begin() + 12, ip.begin() + 16), std::vector<uint8_t>(kBoard, kBoard + 4));
    EXPECT_EQ(std::vector<uint8_t>(ip.begin() + 16, ip.begin() + 20), std::vector<uint8_t>(kPeer, kPeer + 4));
    EXPECT_EQ(be16(ip, 20), upcb->local_port);
    EXPECT_EQ(be16(ip, 22), kEchoPort);
    const std::string text = payload_of(ip);
    EXPECT_EQ(be16(ip, 24), 8 + text.size());
    EXPECT_EQ(text, GetParam().text);  // no terminating zero, no line end: 28 to 38 bytes
    EXPECT_EQ(be16(ip, 10), 0u) << "the MAC inserts the IPv4 checksum";
    EXPECT_EQ(be16(ip, 26), 0u) << "the MAC inserts the UDP checksum";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Payload,
    ::testing::Values(PayloadCase{"Zero", 0, "sending udp client message 0"},
                      PayloadCase{"One", 1, "sending udp client message 1"},
                      PayloadCase{"LargestPositive", 2147483647u, "sending udp client message 2147483647"},
                      PayloadCase{"FirstNegative", 2147483648u, "sending udp client message -2147483648"},
                      PayloadCase{"AllOnes", 4294967295u, "sending udp client message -1"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// The process's first control block gets the first local port of lwIP's
// range. Checked in a fresh process, where no other block has taken a port.
TEST_F(Netreply, FirstLocalPortIs49153)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            netreply_connect();
            _exit(upcb != nullptr && upcb->local_port == 49153 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- the replies -------------------------------------------------------------------------

TEST_F(Netreply, EveryDatagramFromTheServiceCountsOnceWhateverItHolds)
{
    netreply_connect();
    receive(kPeer, kEchoPort, "sending udp client message 0");
    EXPECT_EQ(message_count, 1u);
    receive(kPeer, kEchoPort, "");  // empty
    EXPECT_EQ(message_count, 2u);
    receive(kPeer, kEchoPort, std::string(1000, 'x'));  // longer than one pool pbuf
    EXPECT_EQ(message_count, 3u);
    EXPECT_TRUE(g_sent.empty());

    netreply_send();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(payload_of(g_sent[0]), "sending udp client message 3");
}

TEST_F(Netreply, CountWrapsToZero)
{
    netreply_connect();
    message_count = 4294967295u;
    receive(kPeer, kEchoPort, "x");
    EXPECT_EQ(message_count, 0u);
}

struct StrangerCase {
    const char* name;
    uint8_t address[4];
    uint16_t port;
};

class Stranger : public Netreply, public ::testing::WithParamInterface<StrangerCase> {};

// Only the connected peer and port count; anyone else gets an ICMP port
// unreachable from lwIP.
TEST_P(Stranger, NotCountedAndAnsweredPortUnreachable)
{
    netreply_connect();
    receive(GetParam().address, GetParam().port, "hello");
    EXPECT_EQ(message_count, 0u);
    ASSERT_EQ(g_sent.size(), 1u);
    const std::vector<uint8_t>& ip = g_sent[0];
    EXPECT_EQ(ip[9], 1);     // ICMP
    EXPECT_EQ(ip[8], 255);   // time to live
    EXPECT_EQ(ip[20], 3);    // destination unreachable
    EXPECT_EQ(ip[21], 3);    // port unreachable
    EXPECT_EQ(std::vector<uint8_t>(ip.begin() + 16, ip.begin() + 20),
              std::vector<uint8_t>(GetParam().address, GetParam().address + 4));
}

INSTANTIATE_TEST_SUITE_P(Senders, Stranger,
                         ::testing::Values(StrangerCase{"ServiceAddressOtherPort", {192, 168, 1, 206}, 8},
                                           StrangerCase{"OtherAddressEchoPort", {192, 168, 1, 207}, 7}),
                         [](const ::testing::TestParamInfo<StrangerCase>& info) { return info.param.name; });

// ---- what is sent when something is missing ---------------------------------------------

TEST_F(Netreply, WithoutAControlBlockNothingIsSentAndNothingLeaks)
{
    struct udp_pcb* taken[MEMP_NUM_UDP_PCB];
    for (auto& pcb : taken) {
        pcb = udp_new();
        ASSERT_NE(pcb, nullptr);
    }
    netreply_connect();
    EXPECT_EQ(upcb, nullptr);
    netreply_send();
    EXPECT_TRUE(g_sent.empty());
    for (auto* pcb : taken) {
        udp_remove(pcb);
    }
}

TEST_F(Netreply, PoolExhaustedConsumesTheRequestWithoutADatagram)
{
    netreply_connect();
    std::vector<struct pbuf*> held;
    while (struct pbuf* p = pbuf_alloc(PBUF_RAW, 1, PBUF_POOL)) {
        held.push_back(p);
    }
    ASSERT_EQ(held.size(), static_cast<size_t>(PBUF_POOL_SIZE));
    netreply_request_send();
    netreply_serve_requests();
    EXPECT_TRUE(g_sent.empty());
    for (auto* p : held) {
        pbuf_free(p);
    }
    netreply_serve_requests();  // the request was consumed: nothing is sent late
    EXPECT_TRUE(g_sent.empty());
}

// ---- send requests from PI11 ---------------------------------------------------------------

class Requests : public Netreply {
protected:
    void SetUp() override
    {
        Netreply::SetUp();
        MX_USART1_UART_Init();
        MX_GPIO_Init();
        board().gpio(8).drive(11, 1);  // released
        netreply_connect();
        idle(1 * kMs);
        console_.clear();
    }

    static int count_of(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

struct PassCase {
    int before;  // presses between the previous pass and this one
    int inside;  // presses landing while this pass sends its datagrams
};

// A pass serves exactly the requests recorded before it; presses that land
// while it is sending wait for the next pass. None is lost, none is served
// twice.
TEST_F(Requests, EachPassServesWhatWasRecordedBeforeIt)
{
    const PassCase passes[] = {{1, 0}, {2, 3}, {0, 0}, {0, 1}, {1, 2}, {0, 0}, {3, 1}, {0, 0}, {0, 0}};
    int presses = 0;
    for (const PassCase& pass : passes) {
        for (int n = 0; n < pass.before; ++n) {
            press();
        }
        presses += pass.before;
        const size_t due = static_cast<size_t>(presses);
        g_edges_per_send = pass.inside;
        netreply_serve_requests();
        presses += pass.inside - g_edges_per_send;  // raised only if this pass sent something
        g_edges_per_send = 0;
        EXPECT_EQ(g_sent.size(), due);
    }
    EXPECT_EQ(g_sent.size(), static_cast<size_t>(presses));
    EXPECT_EQ(presses, 13);  // the in-pass press of the fourth pass never came: it sent nothing
    EXPECT_EQ(count_of(console_, "udp send\r\n"), presses);
}

TEST_F(Requests, EdgeWithThePinBackHighIsIgnored)
{
    // The pin falls and rises again before the interrupt can be taken.
    __disable_irq();
    board().gpio(8).drive(11, 0);
    (void)HAL_GPIO_ReadPin(GPIOI, GPIO_PIN_11);
    board().gpio(8).drive(11, 1);
    __enable_irq();
    idle(1 * kMs);
    EXPECT_EQ(netreply_take_requests(), 0u);
    EXPECT_EQ(console_, "");
}

TEST_F(Requests, PrintsUdpSendBeforeTheDatagramIsBuilt)
{
    press();
    idle(2 * kMs);
    EXPECT_EQ(console_, "udp send\r\n");
    EXPECT_TRUE(g_sent.empty());
    netreply_serve_requests();
    EXPECT_EQ(g_sent.size(), 1u);
}

// ---- the board's PI11 button -------------------------------------------------------------------

// Unpressed, the pull-up on the board holds the line high (the image sets no
// pull); a press bounces to its falls 1 ms closed and 1 ms open apart, then
// holds 100 ms; each fall is one request of the image's.
TEST_F(Requests, BouncingButtonPressFallsOnceForEachRequest)
{
    board().gpio(8).drive(11, -1);  // nothing but the board's pull-up
    EXPECT_TRUE(board().gpio(8).level(11));
    const sim::Time at = now() + 10 * kMs;
    board().wiring().button()->press(at, 3);
    // Closed, open, closed, open, closed for 100 ms, open.
    const struct {
        sim::Time after;
        bool high;
    } samples[] = {{0, false},      {500 * kUs, false}, {1500 * kUs, true},        {2500 * kUs, false},
                   {3500 * kUs, true}, {4500 * kUs, false}, {103900 * kUs, false}, {104100 * kUs, true}};
    for (const auto& sample : samples) {
        idle(at + sample.after - now());
        EXPECT_EQ(board().gpio(8).level(11), sample.high) << "at " << sample.after / kUs << " us";
    }
    EXPECT_EQ(netreply_take_requests(), 3u);
    EXPECT_EQ(count_of(console_, "udp send\r\n"), 3);
}

// Two presses that overlap: the line stays low until the later one lets go.
TEST_F(Requests, OverlappingPressesHoldTheLineUntilBothLetGo)
{
    board().gpio(8).drive(11, -1);
    const sim::Time at = now() + 10 * kMs;
    board().wiring().button()->press(at, 1);
    board().wiring().button()->press(at + 50 * kMs, 1);
    idle(at + 120 * kMs - now());
    EXPECT_FALSE(board().gpio(8).level(11)) << "the first press let go of the second";
    idle(40 * kMs);
    EXPECT_TRUE(board().gpio(8).level(11));
    EXPECT_EQ(netreply_take_requests(), 1u) << "the line fell once";
}

struct PressSpecCase {
    const char* name;
    const char* text;
    bool valid;
    sim::Time at;
    unsigned falls;
};
void PrintTo(const PressSpecCase& c, std::ostream* os) { *os << c.name; }

class PressSpec : public ::testing::TestWithParam<PressSpecCase> {};

TEST_P(PressSpec, ReadAsTimeAndFalls)
{
    sim::Time at = 0;
    unsigned falls = 0;
    ASSERT_EQ(sim::parse_press(GetParam().text, at, falls), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(at, GetParam().at);
        EXPECT_EQ(falls, GetParam().falls);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PressSpec,
                         ::testing::Values(PressSpecCase{"Seconds", "3s", true, 3 * sim::kS, 1},
                                           PressSpecCase{"NoUnit", "2.5", true, 2500 * kMs, 1},
                                           PressSpecCase{"Bounces", "250msx4", true, 250 * kMs, 4},
                                           PressSpecCase{"ZeroTimeNotHex", "0x2", true, 0, 2},
                                           PressSpecCase{"NoFalls", "1sx0", false, 0, 0},
                                           PressSpecCase{"TooManyFalls", "1sx1001", false, 0, 0},
                                           PressSpecCase{"EmptyCount", "1sx", false, 0, 0},
                                           PressSpecCase{"NotATime", "soon", false, 0, 0}),
                         [](const ::testing::TestParamInfo<PressSpecCase>& info) { return info.param.name; });

// ---- the MAC's low-level hook ----------------------------------------------------------------

struct MspCase {
    const char* name;
    ETH_TypeDef* instance;
    bool sets_up;
};
void PrintTo(const MspCase& c, std::ostream* os) { *os << c.name; }

class MspInit : public Netreply, public ::testing::WithParamInterface<MspCase> {};

// The hook sets up the MAC's clocks, the RMII pins and the ETH interrupt for
// the ETH handle only; for a handle of any other instance it changes nothing.
TEST_P(MspInit, OnlyTheEthInstanceIsSetUp)
{
    MX_GPIO_Init();  // the port clocks the hook relies on
    struct Pin {
        GPIO_TypeDef* port;
        uint32_t pin;
    };
    const Pin rmii[] = {{GPIOC, 1}, {GPIOA, 1}, {GPIOA, 2}, {GPIOA, 7}, {GPIOC, 4},
                        {GPIOC, 5}, {GPIOB, 11}, {GPIOG, 13}, {GPIOG, 14}};
    const uint32_t eth_clocks = RCC_AHB1ENR_ETH1MACEN | RCC_AHB1ENR_ETH1TXEN | RCC_AHB1ENR_ETH1RXEN;
    const uint32_t clocks_before = RCC->AHB1ENR;
    ASSERT_EQ(clocks_before & eth_clocks, 0u);
    ASSERT_FALSE(board().core().enabled(sim::Core::kFirstIrq + ETH_IRQn));

    ETH_HandleTypeDef handle = {};
    handle.Instance = GetParam().instance;
    HAL_ETH_MspInit(&handle);

    EXPECT_EQ(RCC->AHB1ENR, GetParam().sets_up ? (clocks_before | eth_clocks) : clocks_before);
    for (const Pin& p : rmii) {
        const uint32_t mode = (p.port->MODER >> (2 * p.pin)) & 3U;
        const uint32_t af = (p.port->AFR[p.pin / 8] >> (4 * (p.pin % 8))) & 0xFU;
        if (GetParam().sets_up) {
            EXPECT_EQ(mode, 2u) << "pin " << p.pin << ": alternate function";
            EXPECT_EQ(af, 11u) << "pin " << p.pin;
        } else {
            EXPECT_EQ(mode, 3u) << "pin " << p.pin << ": still analog, as out of reset";
            EXPECT_EQ(af, 0u) << "pin " << p.pin;
        }
    }
    EXPECT_EQ(board().core().enabled(sim::Core::kFirstIrq + ETH_IRQn), GetParam().sets_up);
}

INSTANTIATE_TEST_SUITE_P(Instances, MspInit,
                         ::testing::Values(MspCase{"Eth", ETH, true},
                                           MspCase{"AnotherBlock", reinterpret_cast<ETH_TypeDef*>(ETH_BASE + 0x8000U), false},
                                           MspCase{"None", nullptr, false}),
                         [](const ::testing::TestParamInfo<MspCase>& info) { return info.param.name; });

// ---- the lwIP build -------------------------------------------------------------------------

struct PoolCase {
    const char* name;
    memp_t pool;
    int elements;
    int in_use;  // taken while the stack merely runs
};

class Pools : public Netreply, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(Pools, ElementCountAsConfigured)
{
    EXPECT_EQ(memp_pools[GetParam().pool]->num, GetParam().elements);
    EXPECT_EQ(free_elements(GetParam().pool), GetParam().elements - GetParam().in_use);
}

INSTANTIATE_TEST_SUITE_P(Table, Pools,
                         // The IP reassembly and ARP timers run from the start; the
                         // TCP timer only while TCP has work, which it never has here.
                         ::testing::Values(PoolCase{"UdpPcb", MEMP_UDP_PCB, 4, 0},
                                           PoolCase{"TcpPcb", MEMP_TCP_PCB, 5, 0},
                                           PoolCase{"TcpPcbListen", MEMP_TCP_PCB_LISTEN, 8, 0},
                                           PoolCase{"TcpSeg", MEMP_TCP_SEG, 16, 0},
                                           PoolCase{"ReassData", MEMP_REASSDATA, 5, 0},
                                           PoolCase{"FragPbuf", MEMP_FRAG_PBUF, 15, 0},
                                           PoolCase{"SysTimeout", MEMP_SYS_TIMEOUT, 3, 2},
                                           PoolCase{"Pbuf", MEMP_PBUF, 16, 0},
                                           PoolCase{"PbufPool", MEMP_PBUF_POOL, 16, 0}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

TEST_F(Netreply, OnlyTheConfiguredPoolsExist)
{
    EXPECT_EQ(static_cast<int>(MEMP_MAX), 9);
}

// A pool buffer holds a 536-byte TCP segment behind its 54 bytes of
// Ethernet, IPv4 and TCP headers, and not a byte more.
TEST_F(Netreply, PoolBufferHoldsOneFullSegmentBehindItsHeaders)
{
    static_assert(PBUF_TRANSPORT == 54, "Ethernet 14 + IPv4 20 + transport 20, nothing at the link level besides");
    struct pbuf* whole = pbuf_alloc(PBUF_TRANSPORT, 536, PBUF_POOL);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->next, nullptr);
    EXPECT_EQ(pbuf_add_header(whole, PBUF_TRANSPORT), 0) << "room for every header in front";
    pbuf_free(whole);

    struct pbuf* over = pbuf_alloc(PBUF_TRANSPORT, 537, PBUF_POOL);
    ASSERT_NE(over, nullptr);
    EXPECT_NE(over->next, nullptr);
    pbuf_free(over);

    struct pbuf* raw = pbuf_alloc(PBUF_RAW, 592, PBUF_POOL);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->next, nullptr);
    pbuf_free(raw);
}

TEST_F(Netreply, NewControlBlockSendsWithTimeToLive255)
{
    struct udp_pcb* pcb = udp_new();
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->ttl, 255);
    udp_remove(pcb);
}

// ---- assertion lines -----------------------------------------------------------------------

class Assertions : public Netreply {
protected:
    void SetUp() override
    {
        Netreply::SetUp();
        MX_USART1_UART_Init();
        idle(1 * kMs);
        console_.clear();
    }
};

// lwIP's own assertions print their line and the stack carries on.
TEST_F(Assertions, LwipAssertionPrintsItsLineAndGoesOn)
{
    EXPECT_EQ(pbuf_free(nullptr), 0);
    idle(10 * kMs);
    const std::string head = "Assertion \"p != NULL\" failed at line ";
    const std::string tail = " in lwip/src/core/pbuf.c\n";
    ASSERT_GT(console_.size(), head.size() + tail.size()) << console_;
    EXPECT_EQ(console_.substr(0, head.size()), head);
    EXPECT_EQ(console_.substr(console_.size() - tail.size()), tail);
    const std::string line = console_.substr(head.size(), console_.size() - head.size() - tail.size());
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << console_;
}

TEST_F(Assertions, NullInterfaceIsReportedAndNothingIsSetUp)
{
    EXPECT_NE(ethernetif_init(nullptr), ERR_OK);
    idle(10 * kMs);
    EXPECT_EQ(console_, "Assertion \"netif != NULL\" failed at line 539 in ../Src/ethernetif.cpp\n");
    EXPECT_EQ(heth.gState, HAL_ETH_STATE_RESET) << "the MAC was set up all the same";
}

}  // namespace
