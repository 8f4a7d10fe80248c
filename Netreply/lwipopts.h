// lwIP build configuration of the Netreply image: raw callback interface
// without an operating system, one Ethernet interface with a fixed IPv4
// address, checksums left to the MAC. Every value the image depends on is
// set here explicitly rather than left to lwIP's defaults, so that a change
// of lwIP version cannot move it silently.
#ifndef NETREPLY_LWIPOPTS_H
#define NETREPLY_LWIPOPTS_H

#include <stdint.h>

// ---- System ------------------------------------------------------------------
// No threads, mailboxes or semaphores; the stack runs from the main loop
// only, which is also why its lists and pools need no protection.
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_TIMERS 1  // lwIP's own timer list, run by sys_check_timeouts
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0

// ---- Heap and pools ------------------------------------------------------------
#define MEM_LIBC_MALLOC 0
#define MEMP_MEM_MALLOC 0
#define MEM_SIZE 1600
// The chip needs 4. The host build (the test harness) has 8-byte pointers:
// pool elements and heap blocks hold pointers, so they are aligned to 8 there.
#if UINTPTR_MAX > 0xFFFFFFFFu
#define MEM_ALIGNMENT 8
#else
#define MEM_ALIGNMENT 4
#endif

#define MEMP_NUM_UDP_PCB 4
#define MEMP_NUM_TCP_PCB 5
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 16
#define MEMP_NUM_REASSDATA 5
#define MEMP_NUM_FRAG_PBUF 15
#define MEMP_NUM_SYS_TIMEOUT 3  // TCP, IP reassembly and ARP timers
#define MEMP_NUM_PBUF 16
#define PBUF_POOL_SIZE 16
// A 536-byte TCP segment with its TCP, IPv4 and Ethernet headers.
#define PBUF_POOL_BUFSIZE 592

// Room in front of payloads: the Ethernet header only.
#define PBUF_LINK_HLEN 14
#define PBUF_LINK_ENCAPSULATION_HLEN 0
#define ETH_PAD_SIZE 0

// ---- Ethernet and ARP ------------------------------------------------------------
#define LWIP_ETHERNET 1
#define LWIP_ARP 1
#define ARP_TABLE_SIZE 10
#define ARP_MAXAGE 300
// One packet held per unresolved entry; a newer one replaces it.
#define ARP_QUEUEING 0
// The held packet is always a copy in the heap: the frame it came from may be
// a receive buffer of the MAC, which must go back to the DMA.
#define PBUF_NEEDS_COPY(p) ((p)->type_internal != PBUF_ROM)
#define ETHARP_SUPPORT_VLAN 0
#define ETHARP_SUPPORT_STATIC_ENTRIES 0

// ---- IPv4 ---------------------------------------------------------------------
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define IP_FORWARD 0
#define IP_OPTIONS_ALLOWED 1
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define IP_REASS_MAXAGE 3
#define IP_REASS_MAX_PBUFS 10
#define IP_DEFAULT_TTL 255
#define IP_SOF_BROADCAST 0
#define IP_SOF_BROADCAST_RECV 0

#define LWIP_ICMP 1
#define ICMP_TTL 255
#define LWIP_BROADCAST_PING 0
#define LWIP_MULTICAST_PING 0

#define LWIP_RAW 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0

// ---- UDP and TCP ------------------------------------------------------------------
// Local ports, when not given, count up from 0xC000: the first is 49153.
#define LWIP_UDP 1
#define LWIP_UDPLITE 0
#define UDP_TTL 255

#define LWIP_TCP 1
#define TCP_TTL 255
#define TCP_MSS 536
#define TCP_SND_BUF (2 * TCP_MSS)
#define TCP_WND (4 * TCP_MSS)

// ---- Checksums: the MAC inserts them on transmit and checks them on receive.
#define CHECKSUM_GEN_IP 0
#define CHECKSUM_GEN_UDP 0
#define CHECKSUM_GEN_TCP 0
#define CHECKSUM_GEN_ICMP 0
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_UDP 0
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_ICMP 0

// ---- Interface ---------------------------------------------------------------------
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_HOSTNAME 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_NETIF_LOOPBACK 0

// ---- Statistics and debug output: off; assertions stay on (arch/cc.h).
#define LWIP_STATS 0

#endif  // NETREPLY_LWIPOPTS_H
