// The simulated Wi-Fi radio and network of a development machine: access
// points (any SSID bytes, BSSID, frequency, level, key management flags,
// pass phrase) the Wi-Fi manager library scans and joins, answering on its
// own thread as the vendor library does; the local network (an interface
// address and mask, a gateway and name servers that answer pings or stay
// silent, the route table in "/proc/net/route") and the internet (a
// loopback HTTP server every check request is sent to). Tests and the
// operator channel change it while it runs.
#pragma once

#include "platform/wifi_library.h"
#include "sim/devices/sim_http_server.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

struct SimAccessPoint {
    std::string ssid;   // any bytes
    std::string bssid;  // "aa:bb:cc:dd:ee:ff"
    unsigned frequency = 2412;
    int level = -50;          // dBm
    std::string flags;        // "[WPA2-PSK-CCMP][ESS]"; empty: an open network
    std::string passphrase;
};

class SimNetwork : public WifiLibrary {
public:
    SimNetwork();
    ~SimNetwork() override;

    // Back to an empty radio, a silent network and the default addresses.
    void reset();

    // The radio.
    void set_access_point(const SimAccessPoint& ap);  // added, or replaced by BSSID
    bool remove_access_point(const std::string& bssid);
    std::vector<SimAccessPoint> access_points();
    bool set_level(const std::string& bssid, int level);
    // The reason a connect with a wrong pass phrase fails with (42 by default).
    void set_failure_reason(int reason);
    // Scans find nothing while set.
    void set_scans_empty(bool empty);
    int scans() const;
    // Drops the link (event 4 with the reason); false when not connected.
    bool drop_link(int reason);
    // Joins the access point of that BSSID again after a drop (event 1).
    bool rejoin(const std::string& bssid);
    // While held, a join stops after its first event, as with an access
    // point slow to answer; released, the join held completes.
    void hold_joins(bool held);
    std::string connected_bssid();
    std::string connected_ssid();
    // What was asked of the radio, pass phrases left out ("connect SSID", ...).
    std::vector<std::string> calls();
    // Networks in the supplicant's list (add_network), by SSID.
    std::vector<std::string> supplicant_networks();

    // The Wi-Fi interface appears (laid out in sysfs, the kernel's add
    // event sent) or goes (remove event, out of sysfs). False when it is
    // already there, or not there.
    bool plug_interface(const std::string& name = "wlan0");
    bool pull_interface(const std::string& name = "wlan0");

    // The local network.
    void set_address(const std::string& address, const std::string& mask);
    // The interface's address and mask as last set (by the above or the interface ioctls).
    std::string address();
    std::string mask();
    void set_gateway(const std::string& gateway, bool answers);
    // Whether a host (a name server) answers pings.
    void set_host_answers(const std::string& address, bool answers);
    // Replies arrive this long after the ping (the module's clock).
    void set_reply_delay_ms(uint64_t delay_ms);
    // Replies carry another identifier than the ping's.
    void set_reply_identifier_wrong(bool wrong);
    // Whether the route table written at DHCP holds the default route.
    void set_default_route(bool present);
    int pings_sent() const;
    std::vector<std::string> ping_targets();

    // The internet.
    SimHttpServer& wan() { return wan_; }

    // The library the device seam hands the Wi-Fi manager.
    bool on(wifi_event_callback_t callback) override;
    void off() override;
    int connection_info(unsigned char* record) override;
    int scan_results(char* buffer, int* length) override;
    int connect(const char* ssid, int key_mgmt, const char* psk) override;
    int connect_auto() override;
    int add_network(const char* ssid, int key_mgmt, const char* psk) override;
    int disconnect() override;
    int remove_all_networks() override;
    int enable_all_networks() override;
    int start_dhcp() override;
    int process_state(const char* name) override;

    // The sockets of the network checks.
    int socket(int domain, int type, int protocol);
    bool owns(int fd);
    void close(int fd);
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
    ssize_t sendto(int fd, const void* data, size_t length, const sockaddr* to);
    ssize_t recvfrom(int fd, void* data, size_t length);
    int poll(pollfd* fds, nfds_t count, int timeout_ms);
    int ioctl(int fd, unsigned long request, void* arg);

private:
    struct Saved {
        std::string ssid;
        int key_mgmt;
        std::string psk;
    };
    struct Reply {
        uint64_t due_ms;
        std::vector<unsigned char> bytes;
    };
    struct Socket {
        int type = 0;
        std::deque<Reply> replies;
    };

    void push_event(int event, int reason);
    void event_loop();
    // Joins the access point (events 2, 5, 1) or fails (2, 4), the last
    // events once released while joins are held. Under mutex_.
    void join_locked(const std::string& ssid, const std::string& psk);
    void finish_join_locked(const std::string& ssid, const std::string& psk);
    void write_routes_locked();
    bool answers_locked(const std::string& address);
    bool has_ready_reply();

    std::mutex mutex_;
    std::vector<SimAccessPoint> aps_;
    int failure_reason_ = 42;
    bool scans_empty_ = false;
    int scans_ = 0;
    std::string connected_bssid_;
    std::string last_bssid_;
    bool auto_join_ = false;  // from connect_auto until a disconnect
    bool joins_held_ = false;
    bool join_pending_ = false;
    std::string pending_ssid_, pending_psk_;
    std::vector<Saved> saved_;
    std::vector<std::string> calls_;
    std::string address_, mask_, assigned_address_;
    std::string gateway_;
    bool gateway_answers_ = false;
    std::set<std::string> answering_;
    uint64_t reply_delay_ms_ = 0;
    bool reply_wrong_id_ = false;
    bool default_route_ = true;
    int pings_ = 0;
    std::vector<std::string> ping_targets_;
    std::map<int, Socket> sockets_;

    std::mutex event_mutex_;
    std::condition_variable event_cv_;
    std::deque<wmg_event_t> events_;
    wifi_event_callback_t callback_ = nullptr;
    bool event_running_ = false;
    std::thread event_thread_;

    SimHttpServer wan_;
};

// The one simulated network of the process.
SimNetwork& sim_network();

// "\xNN" escapes of the bytes that are not printable (and of "\"), as the
// supplicant writes names; and back.
std::string sim_escape_ssid(const std::string& ssid);
std::string sim_unescape_ssid(const std::string& text);
