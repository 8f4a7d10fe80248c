// One UDP control block connected to the echo service. The stack is entered
// from the main loop only; the PI11 interrupt merely records send requests,
// which the loop turns into datagrams.
#include "netreply.h"

#include <stdio.h>
#include <string.h>

#include "stm32h7xx_hal.h"

extern "C" {

struct udp_pcb* upcb;
volatile uint32_t message_count;
u8_t data[100];

}  // extern "C"

namespace {

// Requests recorded by the interrupt and not yet taken by the loop. Only the
// EXTI 10-15 handler adds to it, and that handler does not nest, so its
// read-modify-write needs no protection; the loop's read-and-clear does.
volatile uint32_t send_requests;

}  // namespace

extern "C" {

void netreply_connect(void)
{
    ip4_addr_t DestIPaddr;

    upcb = udp_new();
    if (upcb == NULL) {
        return;
    }
    IP4_ADDR(&DestIPaddr, 192, 168, 1, 206);
    // Connecting binds the block to the next free local port (49153 first).
    if (udp_connect(upcb, &DestIPaddr, 7) == ERR_OK) {
        udp_recv(upcb, udp_receive_callback, NULL);
    }
}

void netreply_send(void)
{
    // %d: a count from 2^31 on is written as the negative number it reads as.
    sprintf(reinterpret_cast<char*>(data), "sending udp client message %d", static_cast<int>(message_count));
    const size_t length = strlen(reinterpret_cast<const char*>(data));
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_POOL);
    if (p == NULL) {
        return;  // pool exhausted: the request is consumed without a datagram
    }
    pbuf_take(p, data, static_cast<u16_t>(length));
    // Without a control block udp_send refuses (ERR_VAL); without a route or
    // a resolved peer lwIP drops or holds the datagram. Nothing is reported.
    (void)udp_send(upcb, p);
    pbuf_free(p);
}

void udp_receive_callback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port)
{
    (void)arg;
    (void)pcb;
    (void)addr;
    (void)port;
    // Every reply counts, whatever it holds; lwIP delivers only those from
    // the connected peer and port.
    message_count = message_count + 1U;
    pbuf_free(p);
}

void netreply_request_send(void)
{
    send_requests = send_requests + 1U;
}

uint32_t netreply_take_requests(void)
{
    const uint32_t primask = __get_PRIMASK();
    __disable_irq();
    const uint32_t taken = send_requests;
    send_requests = 0U;
    if (primask == 0U) {
        __enable_irq();
    }
    return taken;
}

void netreply_serve_requests(void)
{
    // A request recorded while these datagrams are built waits for the next
    // pass; none is lost and none is served twice.
    for (uint32_t n = netreply_take_requests(); n != 0U; --n) {
        netreply_send();
    }
}

}  // extern "C"
