/*
 * Tracks whether one network interface reaches its local network and the internet, and reads or
 * changes its addresses, routes and name servers. Two threads started by qm_net_init do the
 * checking: one pings nearby hosts, the other fetches a table of URLs. Both pass each result to
 * record_outcome, which tolerates some misses before it drops a flag and tells observers when a
 * flag changes. The interface's state is shared through netifs under net_lock, which the Wi-Fi
 * callback also writes. The settings are filled before the threads start, and qm_net_deinit waits
 * for both threads before it destroys the lock and the callback list.
 */
#include "platform/qm_net.h"

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_tpool.h"
#include "platform/qm_utils.h"
#include "platform/qm_wlan.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* TAG = "qm_net";
// Room for one gateway and the two remembered name servers.
constexpr int TARGETS_MAX = 3;
constexpr size_t ROUTE_FILE_BYTES = 1024;
constexpr size_t RESOLVER_BYTES = 1024;

// Only NETIF_PRESENT lets a check send anything; in the other two states the cycle counts as
// failed. NETIF_NONE is what the clearing in qm_net_init leaves.
enum { NETIF_NONE = 0, NETIF_DISABLED = 1, NETIF_PRESENT = 2 };

// lan and wan are the reported flags, and the miss counters hold the failures in a row while a
// flag is up. The dns entries serve as extra ping targets; 16 bytes hold the longest dotted IPv4
// text, 15 characters, and its terminator.
struct netif {
    char name[16];
    int32_t status;
    int lan;
    int wan;
    int lan_misses;
    int wan_misses;
    char dns[2][16];
};

// resolv_path is a copy owned here, while urls is the caller's table and has to outlive the WAN
// thread.
struct net_settings {
    char* resolv_path;
    int lan_miss_limit;
    uint64_t lan_period_ms;
    int wan_miss_limit;
    uint64_t wan_period_ms;
    const char* const* urls;
    int url_count;
};

// Guards netifs. It exists only between qm_net_init and qm_net_deinit, so public calls that lock
// it test net_callback first.
pthread_rwlock_t net_lock;
netif netifs[1];
net_settings settings;
// Doubles as the mark that the service is up: while it is null the state queries answer 0 and
// registration fails.
qm_callback_t* net_callback = nullptr;
thread_t* net_lan_connect_detction_thread = nullptr;
thread_t* net_wan_connect_detction_thread = nullptr;
// Set by the deinit on its caller's thread, read by the service's own thread.
std::atomic<int> net_stopping{0};
// The begun counters rise as a cycle starts and the cycles counters as it ends, so a reader can
// tell a finished check from a running one.
std::atomic<uint64_t> lan_begun{0};
std::atomic<uint64_t> lan_cycles{0};
std::atomic<uint64_t> wan_begun{0};
std::atomic<uint64_t> wan_cycles{0};

// Called with net_lock released, since an observer that asks for the LAN or WAN state takes that
// lock itself.
void notify_net_state(int id)
{
    qm_net_event_t event = {id, 0};
    if (net_callback != nullptr)
        qm_callback_notify(net_callback, &event);
}

// Reads the interface name, so the caller holds net_lock.
void log_change(const char* what, int count, bool with_count)
{
    struct tm now = qm_time_localtime(qm_time_now());
    if (with_count)
        LOG_INFO(TAG, "%d-%d %d:%d:%d  %s %s count %d\n", now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                 now.tm_sec, netifs[0].name, what, count);
    else
        LOG_INFO(TAG, "%d-%d %d:%d:%d  %s %s\n", now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                 netifs[0].name, what);
}

// Counts one check's outcome on its flag and miss counter (under the lock),
// logs a change and tells the observers of it.
void record_outcome(int* flag, int* misses, int limit, bool success, const char* up, const char* down, int event)
{
    pthread_rwlock_wrlock(&net_lock);
    // Saved because a loss zeroes the counter. With a limit of 3 the fourth failure in a row drops
    // the flag, and before + 1 logs that 4.
    int before = *misses;
    int changed = qm_net_count_cycle(flag, misses, limit, success);
    if (changed)
        log_change(success ? up : down, before + 1, !success);
    pthread_rwlock_unlock(&net_lock);
    if (changed)
        notify_net_state(event);
}

// Copies a dotted address; false when the text is not one.
bool dotted(const char* text, in_addr* address)
{
    // inet_pton returns 1 only for a valid address; 0 means malformed text.
    return text != nullptr && inet_pton(AF_INET, text, address) == 1;
}

// The socket is just a handle for interface ioctls and carries no data; the caller closes it.
int interface_socket()
{
    int fd = device_io().socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        LOG_ERROR(TAG, "socket failed %s\n", strerror(errno));
    return fd;
}

// An IPv4 address of the interface by ioctl (SIOCGIFADDR, SIOCGIFNETMASK).
bool interface_address(const char* ifname, unsigned long request, in_addr* address)
{
    int fd = interface_socket();
    if (fd < 0)
        return false;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
    bool ok = device_io().ioctl(fd, request, &ifr) == 0;
    device_io().close(fd);
    // The kernel answers with an IPv4 socket address in the request's union; the value stays in
    // network byte order.
    if (ok)
        *address = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr;
    return ok;
}

// Serves both the address and the netmask setter, which differ only in the request code. Another
// index, null or malformed text is refused with -1 before a socket is opened.
int interface_set_address(int index, unsigned long request, const char* text)
{
    if (index != 0 || text == nullptr)
        return -1;
    in_addr address;
    if (!dotted(text, &address))
        return -1;
    int fd = interface_socket();
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", netifs[0].name);
    // Address and netmask share one union in ifreq, so filling ifr_addr is right for either
    // request.
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    in->sin_addr = address;
    int result = device_io().ioctl(fd, request, &ifr) == 0 ? 0 : -1;
    device_io().close(fd);
    return result;
}


// The targets of a LAN check, collected under the read lock.
int lan_targets(char targets[TARGETS_MAX][16], char* ifname)
{
    // Stays 0 when the interface is not present or no target can be found; the caller then counts
    // a failed check without pinging.
    int count = 0;
    pthread_rwlock_rdlock(&net_lock);
    bool present = netifs[0].status == NETIF_PRESENT;
    char dns[2][16];
    std::memcpy(dns, netifs[0].dns, sizeof dns);
    std::memcpy(ifname, netifs[0].name, 16);
    if (present) {
        // qm_net_get_gateway takes no lock of its own, so it can be called while the read lock is
        // held.
        if (qm_net_get_gateway(0, targets[0], 16) == 0) {
            count = 1;
        } else {
            in_addr address, mask;
            if (interface_address(ifname, SIOCGIFADDR, &address) &&
                interface_address(ifname, SIOCGIFNETMASK, &mask)) {
                in_addr generated;
                generated.s_addr = (address.s_addr & mask.s_addr) | htonl(1);
                inet_ntop(AF_INET, &generated, targets[0], 16);
                LOG_INFO(TAG, "ping test use generate gateway %s\n", targets[0]);
                count = 1;
            }
        }
        for (const auto& server : dns) {
            if (server[0] == '\0')
                continue;
            // A name server that is also the gateway, or is listed twice, gets one ping only.
            bool listed = false;
            for (int i = 0; i < count; ++i)
                listed = listed || std::strncmp(targets[i], server, 16) == 0;
            if (!listed && count < TARGETS_MAX)
                std::memcpy(targets[count++], server, 16);
        }
    }
    pthread_rwlock_unlock(&net_lock);
    return count;
}

// Pings the targets and waits a LAN period for the first valid reply.
bool lan_ping(char targets[TARGETS_MAX][16], int count, const char* ifname, uint64_t sent_at)
{
    DeviceIo& io = device_io();
    // A raw ICMP socket needs elevated rights. It also receives replies meant for other programs,
    // hence the matching on identifier and sequence below.
    int fd = io.socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        LOG_ERROR(TAG, "socket error %s\n", strerror(errno));
        return false;
    }
    bool replied = false;
    // Ties the ping to this interface, so that a host reached over another one does not count. The
    // length includes the terminator.
    if (io.setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname, static_cast<socklen_t>(strnlen(ifname, 16) + 1)) <
        0) {
        LOG_ERROR(TAG, "setsockopt error %s\n", strerror(errno));
        io.close(fd);
        return false;
    }
    // A fresh identifier and sequence for each check keep a late reply to an earlier ping from
    // being taken for this one's.
    srand(static_cast<unsigned>(qm_time_monotonic_ms()));
    uint16_t identifier = static_cast<uint16_t>(rand() & 0xffff);
    uint16_t sequence = static_cast<uint16_t>(rand() & 0xffff);
    // A bare echo header without payload. Its checksum bytes must be zero while the sum is
    // computed.
    unsigned char request[8] = {ICMP_ECHO, 0, 0, 0};
    uint16_t id_net = htons(identifier), seq_net = htons(sequence);
    std::memcpy(request + 4, &id_net, 2);
    std::memcpy(request + 6, &seq_net, 2);
    uint16_t sum = qm_net_internet_checksum(request, sizeof request);
    // The sum is built from high-byte-first words, so it is stored that way. Identifier 0x1234 and
    // sequence 1 give 0x0800 + 0x1234 + 0x0001 = 0x1A35, whose complement 0xE5CA is stored as E5,
    // CA.
    request[2] = static_cast<unsigned char>(sum >> 8);
    request[3] = static_cast<unsigned char>(sum & 0xff);
    // All targets get the same packet, and one that cannot be reached does not stop the others.
    for (int i = 0; i < count; ++i) {
        sockaddr_in to;
        std::memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        if (!dotted(targets[i], &to.sin_addr))
            continue;
        if (io.sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            LOG_ERROR(TAG, "sendto failed %s\n", strerror(errno));
    }
    unsigned char reply[1500];
    // The period runs from sent_at, and the short polls let a stop request be noticed within about
    // 100 ms.
    while (!replied && !net_stopping && !qm_time_is_elapsed(sent_at, qm_time_monotonic_ms(), settings.lan_period_ms)) {
        pollfd pfd = {fd, POLLIN, 0};
        int ready = io.poll(&pfd, 1, 100);
        if (ready < 0) {
            LOG_ERROR(TAG, "poll failed: %s\n", strerror(errno));
            break;
        }
        if (ready == 0 || !(pfd.revents & POLLIN))
            continue;
        ssize_t n = io.recvfrom(fd, reply, sizeof reply, MSG_DONTWAIT, nullptr, nullptr);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                LOG_ERROR(TAG, "recvfrom error %s\n", strerror(errno));
            continue;
        }
        // A raw IPv4 socket delivers the IP header as well: 20 bytes of it and 8 of ICMP make 28.
        // Anything shorter is ignored and the wait goes on.
        if (n < 28)
            continue;
        const unsigned char* icmp = reply + 20;
        uint16_t got_id, got_seq;
        std::memcpy(&got_id, icmp + 4, 2);
        std::memcpy(&got_seq, icmp + 6, 2);
        // Summing an intact message together with its own checksum field gives 0, so damage shows
        // as any other value.
        replied = icmp[0] == ICMP_ECHOREPLY && ntohs(got_id) == identifier && ntohs(got_seq) == sequence &&
                  qm_net_internet_checksum(icmp, static_cast<size_t>(n) - 20) == 0;
    }
    io.close(fd);
    return replied;
}

// Runs one check per period until the stop flag is set or the thread is cancelled.
void net_lan_connect_detection_routine(thread_t* self, void*)
{
    while (!net_stopping && !qm_tpool_thread_cancelled(self)) {
        lan_begun.fetch_add(1);
        char targets[TARGETS_MAX][16] = {};
        char ifname[16] = {};
        int count = lan_targets(targets, ifname);
        uint64_t sent_at = qm_time_monotonic_ms();
        // Having no target is a miss as well, so a vanished interface brings the flag down through
        // the usual counting.
        bool replied = count > 0 && lan_ping(targets, count, ifname, sent_at);
        record_outcome(&netifs[0].lan, &netifs[0].lan_misses, settings.lan_miss_limit, replied, "lan connected",
                       "lan disconnected", QM_NET_EVENT_LAN_CHANGED);
        lan_cycles.fetch_add(1);
        // After a ping the next check is due one period after sent_at, however soon the reply
        // came: sent at 20000 with a period of 5000, it is due at 25000. Without targets the
        // period runs from now.
        uint64_t from = count > 0 ? sent_at : qm_time_monotonic_ms();
        qm_time_sleep_until_ms(from + settings.lan_period_ms, &net_stopping);
    }
}

// The probes' bodies are of no interest: taken and dropped, without a
// stream on a device file.
size_t discard_probe_body(char*, size_t size, size_t count, void*)
{
    // Claiming the full size tells libcurl the data was consumed; a smaller number would abort the
    // transfer.
    return size * count;
}

// One WAN cycle: every URL fetched at once, the first 200 or 204 wins.
bool wan_cycle(CURLM* multi, uint64_t started)
{
    // Takes at most 16 URLs; later entries of the table are not fetched.
    CURL* handles[16] = {};
    int used = 0;
    curl_slist* connect_to = nullptr;
    // Held only while the name is read and the transfers are prepared, not during the network
    // wait, so the Wi-Fi callback is not blocked for a whole period.
    pthread_rwlock_rdlock(&net_lock);
    if (netifs[0].status == NETIF_PRESENT) {
        std::string binding = device_io().interface_binding(netifs[0].name);
        std::string redirect = device_io().http_connect_to();
        if (!redirect.empty())
            connect_to = curl_slist_append(nullptr, redirect.c_str());
        // Whole seconds: 5000 ms gives 5. A period under 1000 ms gives 0, which libcurl reads as
        // its default timeout; the loop below still ends after the period.
        long connect_timeout = static_cast<long>(settings.wan_period_ms / 1000);
        for (int i = 0; i < settings.url_count && used < 16; ++i) {
            CURL* easy = curl_easy_init();
            if (easy == nullptr)
                continue;
            curl_easy_setopt(easy, CURLOPT_URL, settings.urls[i]);
            // Keeps libcurl from using signals for timeouts, which do not mix with several
            // threads.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_probe_body);
            if (!binding.empty())
                curl_easy_setopt(easy, CURLOPT_INTERFACE, binding.c_str());
            // libcurl keeps only the pointer to this list, so it is freed after the handles are
            // cleaned up.
            if (connect_to != nullptr)
                curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
            // Lets libcurl skip lengthy cleanup, such as waiting for a resolver thread, after a
            // timeout.
            curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
            // A handle that was not added never enters the array, so it is released here and not
            // in the loop at the end.
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                curl_easy_cleanup(easy);
                continue;
            }
            handles[used++] = easy;
        }
    }
    pthread_rwlock_unlock(&net_lock);
    bool success = false;
    while (used > 0 && !net_stopping) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) {
            LOG_ERROR(TAG, "curl_multi_perform failed %d\n", static_cast<int>(code));
            break;
        }
        // The wait is cut into short steps so that the period is measured on
        // the module's clock.
        int wait_ms = static_cast<int>(settings.wan_period_ms < 100 ? settings.wan_period_ms : 100);
        // Returns early when a transfer has activity; the perform call after it moves the data, so
        // finished transfers can be collected at once.
        code = curl_multi_wait(multi, nullptr, 0, wait_ms, nullptr);
        if (code != CURLM_OK) {
            LOG_ERROR(TAG, "curl_multi_wait failed %d\n", static_cast<int>(code));
            break;
        }
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // A failed transfer is passed over, as another URL may still succeed.
            if (message->msg != CURLMSG_DONE || message->data.result != CURLE_OK)
                continue;
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (status == 200 || status == 204) {
                success = true;
                break;
            }
        }
        // With nothing running, every transfer has ended without an accepted status, and waiting
        // longer cannot change that.
        if (success || running == 0 || qm_time_is_elapsed(started, qm_time_monotonic_ms(), settings.wan_period_ms))
            break;
    }
    // Also drops transfers still under way after an early success. Each handle has to leave the
    // multi handle, which the next cycle uses again.
    for (int i = 0; i < used; ++i) {
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
    }
    curl_slist_free_all(connect_to);
    return success;
}

void net_wan_connect_detection_routine(thread_t* self, void*)
{
    // Runs before the first fetch, so the fallback servers are in the resolver file for its
    // lookups and become ping targets of the LAN check.
    qm_net_add_nameservers(0, PRINTER_FALLBACK_DNS_FIRST, PRINTER_FALLBACK_DNS_SECOND);
    CURLM* multi_handle = nullptr;
    // One multi handle serves all cycles of the thread and is cleaned up when the loop ends.
    QM_ASSERT((multi_handle = curl_multi_init()) != NULL);
    while (!net_stopping && !qm_tpool_thread_cancelled(self)) {
        wan_begun.fetch_add(1);
        uint64_t started = qm_time_monotonic_ms();
        bool success = wan_cycle(multi_handle, started);
        // This is the flag as earlier cycles left it, since record_outcome runs further down. The
        // time is therefore set at the earliest in the cycle after the one that brought the WAN
        // up.
        pthread_rwlock_rdlock(&net_lock);
        bool wan_up = netifs[0].wan != 0;
        pthread_rwlock_unlock(&net_lock);
        // A year up to 2022 is taken as a clock not yet set; tm_year counts from 1900, so 122 is
        // 2022. Nothing is started while qm_process_exists answers 1 for the host.
        if (wan_up && qm_time_gmtime(qm_time_now()).tm_year + 1900 <= 2022 &&
            qm_process_exists(PRINTER_NTP_HOST) != 1) {
            LOG_INFO(TAG, "run ntpd %s\n", PRINTER_NTP_HOST);
            qm_system("ntpd -p %s -qN", PRINTER_NTP_HOST);
        }
        record_outcome(&netifs[0].wan, &netifs[0].wan_misses, settings.wan_miss_limit, success, "wan connected",
                       "wan disconnected", QM_NET_EVENT_WAN_CHANGED);
        wan_cycles.fetch_add(1);
        // Measured from the start of the cycle, so the time spent fetching is part of the period.
        qm_time_sleep_until_ms(started + settings.wan_period_ms, &net_stopping);
    }
    curl_multi_cleanup(multi_handle);
}

// Follows the Wi-Fi state into netifs, which decides whether the checks have an interface to work
// with.
void wlan_callback(void* data, void*)
{
    const qm_wlan_event_t* event = static_cast<const qm_wlan_event_t*>(data);
    if (event->id == QM_WLAN_EVENT_CONNECTED || event->id == QM_WLAN_EVENT_SCAN_DONE)
        return;
    if (event->id != QM_WLAN_EVENT_STATE_CHANGED) {
        LOG_INFO(TAG, "wlan_callback: id %d interface %s\n", event->id, event->ifname);
        return;
    }
    // The state is asked for rather than taken from the event, and before net_lock is held, so the
    // lock does not span a call into the Wi-Fi module.
    qm_wlan_state_t state = qm_wlan_get_state();
    LOG_INFO(TAG, "wlan_callback: status %d\n", state);
    pthread_rwlock_wrlock(&net_lock);
    // Disabling keeps the last interface name; any other state takes the name from the event.
    if (state == QM_WLAN_STATE_DISABLED) {
        netifs[0].status = NETIF_DISABLED;
    } else {
        netifs[0].status = NETIF_PRESENT;
        std::memcpy(netifs[0].name, event->ifname, sizeof netifs[0].name);
        netifs[0].name[sizeof netifs[0].name - 1] = '\0';
    }
    // Without a connection both flags fall at once, not after the miss limit. The counters can
    // stay, because the check that raises a flag again also zeroes its counter.
    if (state != QM_WLAN_STATE_CONNECTED) {
        netifs[0].lan = 0;
        netifs[0].wan = 0;
    }
    pthread_rwlock_unlock(&net_lock);
}

// "nameserver X" already in the resolver text.
bool resolver_names(const std::string& text, const char* server)
{
    const char* cursor = text.c_str();
    char line[256];
    while (qm_read_line(line, sizeof line, &cursor)) {
        char word[32] = {}, address[64] = {};
        // The widths leave room for the terminators. Comparing whole words keeps an address from
        // matching a longer one that begins with it.
        if (std::sscanf(line, "%31s %63s", word, address) == 2 && std::strcmp(word, "nameserver") == 0 &&
            std::strcmp(address, server) == 0)
            return true;
    }
    return false;
}

// Reads at most max_bytes. ok reports only whether the file opened, so an empty text with ok set
// means nothing could be read from an open file.
std::string read_device_file(const char* path, size_t max_bytes, bool* ok)
{
    std::string text;
    int fd = ::open(device_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    *ok = fd >= 0;
    if (fd < 0)
        return text;
    char buffer[512];
    while (text.size() < max_bytes) {
        // The size is capped so the text never passes max_bytes: a limit of 1024 is met by two
        // full reads of 512.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - text.size()));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

// Returns 1 only when the flag changes. One success raises it at once, but a fall takes more than
// limit failures in a row: with a limit of 2 the counter goes to 1, then 2, and the third failure
// clears the flag. The caller does the locking.
int qm_net_count_cycle(int* flag, int* misses, int limit, int success)
{
    if (success) {
        *misses = 0;
        if (*flag)
            return 0;
        *flag = 1;
        return 1;
    }
    // Failures while the flag is down are not counted, so the counter starts from 0 when it rises.
    if (!*flag)
        return 0;
    // Compared before counting, so a limit of 0 drops the flag on the first failure.
    if (*misses >= limit) {
        *flag = 0;
        *misses = 0;
        return 1;
    }
    *misses += 1;
    return 0;
}

// Settings, lock and callback list must exist before the threads are created, because their first
// cycle uses all three.
int qm_net_init(int wifi_enable, const char* dns_resolv_conf_path, int lan_miss_limit, uint64_t lan_period_ms,
                int wan_miss_limit, uint64_t wan_period_ms, const char* const* wan_detection_url_table,
                int wan_detection_url_table_size)
{
    QM_ASSERT(dns_resolv_conf_path != NULL);
    QM_ASSERT(wan_detection_url_table != NULL);
    QM_ASSERT(wan_detection_url_table_size > 0);
    settings.resolv_path = strdup(dns_resolv_conf_path);
    settings.lan_miss_limit = lan_miss_limit;
    settings.lan_period_ms = lan_period_ms;
    settings.wan_miss_limit = wan_miss_limit;
    settings.wan_period_ms = wan_period_ms;
    // Only the pointer is kept; the table is not copied.
    settings.urls = wan_detection_url_table;
    settings.url_count = wan_detection_url_table_size;
    std::memset(netifs, 0, sizeof netifs);
    // The name used until a Wi-Fi event brings another.
    std::strcpy(netifs[0].name, "wlan0");
    // Cleared before the threads start, or a start after qm_net_deinit would end them at once.
    net_stopping = 0;
    lan_begun = 0;
    lan_cycles = 0;
    wan_begun = 0;
    wan_cycles = 0;
    // Done before the WAN thread exists, as libcurl's global setup belongs ahead of its use in
    // other threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // This call and several below do their work inside the assertion, so QM_ASSERT has to evaluate
    // its argument in every build.
    QM_ASSERT(pthread_rwlock_init(&net_lock, NULL) == 0);
    QM_ASSERT(qm_callback_create(&net_callback) == 0);
    qm_wlan_init(wifi_enable, 0, 5000);
    QM_ASSERT(qm_tpool_create_thread(&net_lan_connect_detction_thread, net_lan_connect_detection_routine, NULL, 0,
                                     0, 0, 0) == 0);
    QM_ASSERT(qm_tpool_create_thread(&net_wan_connect_detction_thread, net_wan_connect_detection_routine, NULL, 0,
                                     0, 0, 0) == 0);
    QM_ASSERT(qm_tpool_wait_started(net_lan_connect_detction_thread, 0) == 1);
    QM_ASSERT(qm_tpool_wait_started(net_wan_connect_detction_thread, 0) == 1);
    qm_wlan_register_callback(wlan_callback, nullptr);
    // Lets the first checks and the Wi-Fi task settle before the caller goes on.
    sleep(1);
    return 0;
}

void qm_net_deinit(void)
{
    // Makes the call harmless when the service was not started.
    if (net_callback == nullptr)
        return;
    // Comes first so that Wi-Fi events stop reaching a callback that takes net_lock, which is
    // destroyed below.
    qm_wlan_unregister_callback(wlan_callback, nullptr);
    // Set before the cancelling, as the flag also ends the ping wait, the fetch loop and the sleep
    // between cycles.
    net_stopping = 1;
    for (thread_t** task : {&net_lan_connect_detction_thread, &net_wan_connect_detction_thread}) {
        qm_tpool_cancel_thread(*task);
        // Each thread has to finish before the lock, the callback list and the resolver path it
        // uses go away.
        qm_tpool_wait_finished(*task, 0);
        qm_tpool_destroy_thread(task);
    }
    qm_wlan_deinit();
    qm_callback_destroy(&net_callback);
    pthread_rwlock_destroy(&net_lock);
    free(settings.resolv_path);
    settings.resolv_path = nullptr;
}

int qm_net_is_wan_connected(void)
{
    // Before the start there is no lock to take, so the answer is simply not connected.
    if (net_callback == nullptr)
        return 0;
    pthread_rwlock_rdlock(&net_lock);
    int up = netifs[0].wan ? 1 : 0;
    pthread_rwlock_unlock(&net_lock);
    return up;
}

int qm_net_is_lan_connected(void)
{
    if (net_callback == nullptr)
        return 0;
    // Gives the counted flag and makes no check of its own: a lost LAN still reads 1 until the
    // misses pass the limit.
    pthread_rwlock_rdlock(&net_lock);
    int up = netifs[0].lan ? 1 : 0;
    pthread_rwlock_unlock(&net_lock);
    return up;
}

int qm_net_register_callback(qm_callback_fn function, void* user)
{
    return net_callback != nullptr ? qm_callback_register(net_callback, function, user) : -1;
}

void qm_net_unregister_callback(qm_callback_fn function, void* user)
{
    if (net_callback != nullptr)
        qm_callback_unregister(net_callback, function, user);
}

// Adds up to two servers to the resolver file and remembers them as ping targets by position. A
// null server is skipped and leaves its slot as it was.
int qm_net_add_nameservers(int index, const char* first, const char* second)
{
    if (index != 0 || settings.resolv_path == nullptr)
        return -1;
    const char* servers[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const char* server = servers[i];
        if (server == nullptr)
            continue;
        // A reconnection adds the same servers again: the file keeps each
        // once, or it would grow with every reconnection for as long as the
        // device runs.
        bool readable = false;
        std::string text = read_device_file(settings.resolv_path, 65536, &readable);
        // A file that cannot be read gives an empty text, so the server is appended and O_CREAT
        // makes the file if need be.
        if (!resolver_names(text, server)) {
            std::string line = std::string("nameserver ") + server + " \n";
            int fd = ::open(device_path(settings.resolv_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                            0644);
            // A short write counts as a failure too. It is only logged: the server is still
            // remembered and the result stays 0.
            if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                LOG_ERROR(TAG, "open %s failed %s\n", settings.resolv_path, strerror(errno));
            if (fd >= 0)
                ::close(fd);
        }
        // The lock exists only once the callback list does.
        if (net_callback != nullptr) {
            pthread_rwlock_wrlock(&net_lock);
            // One byte less than the slot is written, so the zero left there by qm_net_init ends
            // the text; strncpy pads the rest with zeros.
            std::strncpy(netifs[0].dns[i], server, sizeof netifs[0].dns[i] - 1);
            pthread_rwlock_unlock(&net_lock);
        }
    }
    return 0;
}

// Gives the first nameserver entry within the first 1024 bytes, cut to the buffer if it is too
// long; -1 when there is none or the file does not open.
int qm_net_read_nameserver(char* buffer, size_t length)
{
    if (buffer == nullptr || length == 0 || settings.resolv_path == nullptr)
        return -1;
    bool ok = false;
    std::string text = read_device_file(settings.resolv_path, RESOLVER_BYTES, &ok);
    if (!ok) {
        LOG_ERROR(TAG, "open %s failed %s\n", settings.resolv_path, strerror(errno));
        return -1;
    }
    const char* cursor = text.c_str();
    char line[256];
    while (qm_read_line(line, sizeof line, &cursor)) {
        char word[32] = {}, address[64] = {};
        if (std::sscanf(line, "%31s %63s", word, address) == 2 && std::strcmp(word, "nameserver") == 0) {
            std::snprintf(buffer, length, "%s", address);
            return 0;
        }
    }
    return -1;
}

// Finds the columns by the names in the heading line, so their order does not matter. Returns the
// number of routes, 0 for an empty table and -1 when it cannot be read.
int qm_net_read_routes(qm_net_route_t* routes, int max)
{
    std::string text;
    if (!device_io().read_file("/proc/net/route", ROUTE_FILE_BYTES, &text)) {
        LOG_ERROR(TAG, "open /proc/net/route failed %s\n", strerror(errno));
        return -1;
    }
    const char* cursor = text.c_str();
    char line[512];
    if (!qm_read_line(line, sizeof line, &cursor))
        return 0;
    // -1 matches no column number, so a missing column leaves its field zeroed.
    int column_iface = -1, column_destination = -1, column_gateway = -1, column_flags = -1, column_mask = -1;
    int column = 0;
    for (char* save = nullptr, *name = strtok_r(line, "\t\n", &save); name != nullptr;
         name = strtok_r(nullptr, "\t\n", &save), ++column) {
        // Headings can be padded with spaces, which would spoil the comparison below.
        while (*name == ' ')
            ++name;
        std::string word(name);
        while (!word.empty() && word.back() == ' ')
            word.pop_back();
        if (word == "Iface")
            column_iface = column;
        else if (word == "Destination")
            column_destination = column;
        else if (word == "Gateway")
            column_gateway = column;
        else if (word == "Flags")
            column_flags = column;
        else if (word == "Mask")
            column_mask = column;
    }
    int count = 0;
    // Stops at the caller's max or at QM_NET_ROUTES_MAX, whichever is smaller.
    while (count < max && count < QM_NET_ROUTES_MAX && qm_read_line(line, sizeof line, &cursor)) {
        qm_net_route_t route;
        std::memset(&route, 0, sizeof route);
        column = 0;
        bool any = false;
        for (char* save = nullptr, *value = strtok_r(line, "\t\n", &save); value != nullptr;
             value = strtok_r(nullptr, "\t\n", &save), ++column) {
            any = true;
            // The kernel prints the address word as it lies in memory, so the parsed number goes
            // into s_addr without a byte swap: on a little-endian machine 00FFFFFF is the mask
            // 255.255.255.0.
            auto address = [&](char* out) {
                in_addr a;
                a.s_addr = static_cast<in_addr_t>(std::strtoul(value, nullptr, 16));
                inet_ntop(AF_INET, &a, out, 16);
            };
            if (column == column_iface)
                std::snprintf(route.ifname, sizeof route.ifname, "%s", value);
            else if (column == column_destination)
                address(route.destination);
            else if (column == column_gateway)
                address(route.gateway);
            else if (column == column_mask)
                address(route.mask);
            else if (column == column_flags)
                route.flags = static_cast<uint32_t>(std::strtoul(value, nullptr, 16));
        }
        // A blank line has no fields and does not become a route.
        if (any)
            routes[count++] = route;
    }
    return count;
}

int qm_net_get_gateway(int index, char* buffer, size_t length)
{
    if (index != 0 || buffer == nullptr)
        return -1;
    qm_net_route_t routes[QM_NET_ROUTES_MAX];
    int count = qm_net_read_routes(routes, QM_NET_ROUTES_MAX);
    for (int i = 0; i < count; ++i) {
        // The first route that belongs to this interface and carries the gateway flag wins; routes
        // of other interfaces are passed over.
        if (std::strncmp(routes[i].ifname, netifs[0].name, 16) == 0 && (routes[i].flags & QM_NET_ROUTE_GATEWAY)) {
            std::snprintf(buffer, length, "%s", routes[i].gateway);
            return 0;
        }
    }
    return -1;
}

int qm_netif_get_mac_address(int index, char* buffer, size_t size)
{
    if (index != 0 || buffer == nullptr)
        return -1;
    int fd = interface_socket();
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    // Falls back to the default name while none is set, so the address can be read before
    // qm_net_init.
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", netifs[0].name[0] ? netifs[0].name : "wlan0");
    int result = device_io().ioctl(fd, SIOCGIFHWADDR, &ifr);
    device_io().close(fd);
    if (result != 0)
        return -1;
    // Read as unsigned bytes, because a negative char would print as eight digits: A4 would become
    // ffffffa4. The full text needs 18 bytes with its terminator.
    const unsigned char* mac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
    std::snprintf(buffer, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

int qm_netif_set_ip_address(int index, const char* address)
{
    LOG_INFO(TAG, "qm_netif_set_ip_address name %s addr %s\n", netifs[0].name, address ? address : "");
    return interface_set_address(index, SIOCSIFADDR, address);
}

int qm_netif_set_netmask(int index, const char* mask)
{
    return interface_set_address(index, SIOCSIFNETMASK, mask);
}

qm_net_cycle_counts_t qm_net_cycles(void)
{
    // The four counters are loaded one after another, so they are not a snapshot of a single
    // moment.
    return qm_net_cycle_counts_t{lan_begun.load(), lan_cycles.load(), wan_begun.load(), wan_cycles.load()};
}

// Adds the data as 16-bit words, high byte first, and returns the complement. It builds the ping
// request and checks the reply.
uint16_t qm_net_internet_checksum(const unsigned char* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    // Adds the carries back in and repeats, as folding can carry again: 0x1FFFF becomes 0x10000
    // and then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}
