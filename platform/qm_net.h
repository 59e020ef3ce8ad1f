// Network status: whether the local network (the gateway and name servers
// answer pings) and the internet (connectivity-check URLs answer 200 or 204)
// can be reached over the Wi-Fi interface, the resolver file's name servers,
// a one-shot NTP setting while the clock is unset, and small interface and
// route queries. Two pool tasks check LAN and WAN every period; observers
// hear of each change of either flag.
#pragma once

#include "platform/qm_callback.h"

#include <cstddef>
#include <cstdint>

// Build settings: the two fallback name servers and the NTP host.
#ifndef PRINTER_FALLBACK_DNS_FIRST
#define PRINTER_FALLBACK_DNS_FIRST "8.8.8.8"
#endif
#ifndef PRINTER_FALLBACK_DNS_SECOND
#define PRINTER_FALLBACK_DNS_SECOND "114.114.114.114"
#endif
#ifndef PRINTER_NTP_HOST
#define PRINTER_NTP_HOST "pool.ntp.org"
#endif

enum {
    QM_NET_EVENT_LAN_CHANGED = 3,
    QM_NET_EVENT_WAN_CHANGED = 4,
};

typedef struct qm_net_event {
    int32_t id;
    int32_t index;  // interface index, 0
} qm_net_event_t;

typedef struct qm_net_route {
    char ifname[16];
    char destination[16];
    char gateway[16];
    char mask[16];
    uint32_t flags;
} qm_net_route_t;
constexpr int QM_NET_ROUTES_MAX = 16;
constexpr uint32_t QM_NET_ROUTE_GATEWAY = 2;

// Starts the module (and the Wi-Fi manager with the enable value). The URL
// table must outlive the module. Failures are fatal.
int qm_net_init(int wifi_enable, const char* dns_resolv_conf_path, int lan_miss_limit, uint64_t lan_period_ms,
                int wan_miss_limit, uint64_t wan_period_ms, const char* const* wan_detection_url_table,
                int wan_detection_url_table_size);
// Stops both tasks and the Wi-Fi manager, so that a test can start afresh.
void qm_net_deinit(void);

int qm_net_is_wan_connected(void);
int qm_net_is_lan_connected(void);
int qm_net_register_callback(qm_callback_fn function, void* user);
void qm_net_unregister_callback(qm_callback_fn function, void* user);
// Adds each non-null server to the resolver file unless the file already
// names it, and remembers it as the interface's first or second server.
int qm_net_add_nameservers(int index, const char* first, const char* second);
// The address of the resolver file's first "nameserver" line: 0 or -1.
int qm_net_read_nameserver(char* buffer, size_t length);
int qm_net_get_gateway(int index, char* buffer, size_t length);
// Up to max records of "/proc/net/route"; their number, -1 when unreadable.
int qm_net_read_routes(qm_net_route_t* routes, int max);
int qm_netif_get_mac_address(int index, char* buffer, size_t size);
int qm_netif_set_ip_address(int index, const char* address);
int qm_netif_set_netmask(int index, const char* mask);

// The ones'-complement checksum of ICMP (0 over a message that carries it).
uint16_t qm_net_internet_checksum(const unsigned char* data, size_t length);

// One check's outcome on a flag and its miss counter: a success sets the
// flag and zeroes the counter; a failure while the flag is set counts a miss
// and clears flag and counter when the count had already reached the limit.
// 1 when the flag changed.
int qm_net_count_cycle(int* flag, int* misses, int limit, int success);

// Cycles of the checks begun and finished since the start (tests follow the tasks).
typedef struct qm_net_cycle_counts {
    uint64_t lan_begun;
    uint64_t lan_done;
    uint64_t wan_begun;
    uint64_t wan_done;
} qm_net_cycle_counts_t;
qm_net_cycle_counts_t qm_net_cycles(void);
