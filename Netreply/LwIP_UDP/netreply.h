// UDP exchange with the echo service at 192.168.1.206 port 7: one text
// datagram per send request, and a count of the datagrams the service sends
// back.
#pragma once

#include <stdint.h>

#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"
#include "lwip/udp.h"

#ifdef __cplusplus
extern "C" {
#endif

// The control block; NULL until netreply_connect, and for good if no block
// was free.
extern struct udp_pcb* upcb;
// Datagrams received from the service since reset; wraps at 2^32. Used in
// the main loop's context only.
extern volatile uint32_t message_count;
// The text of the datagram being built, with its terminating zero.
extern u8_t data[100];

void netreply_connect(void);
void netreply_send(void);
void udp_receive_callback(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port);

// Send requests cross from the PI11 interrupt to the main loop.
// netreply_request_send records one (interrupt context); netreply_take_requests
// returns how many are pending and clears them in one step that the
// interrupt cannot split; netreply_serve_requests sends one datagram for
// each request taken (main loop).
void netreply_request_send(void);
uint32_t netreply_take_requests(void);
void netreply_serve_requests(void);

#ifdef __cplusplus
}
#endif
