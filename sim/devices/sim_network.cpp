/*
 * Plays the wireless link, its supplicant, DHCP and ICMP sockets from one set of in-memory state.
 * A join picks an access point and queues events, which a thread started by on() hands to the
 * callback; without on() they are dropped. start_dhcp then assigns the address and rewrites the
 * route table, and only with both link and address do echo requests get replies, which poll and
 * recvfrom deliver once due. mutex_ guards the state and event_mutex_ the queue; where both are
 * held, mutex_ is taken first. Methods ending in _locked expect the caller to hold mutex_.
 */
#include "sim/devices/sim_network.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/qm_net.h"
#include "platform/qm_time.h"
#include "platform/qm_wlan_rules.h"
#include "sim/devices/sim_hotplug.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* IFNAME = "wlan0";
constexpr const char* MAC = "02:5a:11:00:49:01";
constexpr int LINK_SPEED = 72;

// The route table's hexadecimal form of a dotted address (network order read as a host number).
std::string route_hex(const std::string& dotted)
{
    in_addr address = {};
    inet_pton(AF_INET, dotted.c_str(), &address);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", address.s_addr);
    return text;
}


} // namespace

// Keeps printable ASCII and writes other bytes, and the backslash itself, as \x and two
// hexadecimal digits: the UTF-8 bytes of "é" become "\xc3\xa9", a backslash "\x5c". Escaping the
// backslash keeps the text unambiguous to decode.
std::string sim_escape_ssid(const std::string& ssid)
{
    std::string text;
    for (unsigned char c : ssid) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string sim_unescape_ssid(const std::string& text)
{
    return qm_wlan_unescape_ssid(text);
}

SimNetwork::SimNetwork()
{
    reset();
}

// The event thread has to be joined before the members it uses, and its own std::thread object,
// are destroyed.
SimNetwork::~SimNetwork()
{
    off();
    wan_.stop();
}

void SimNetwork::reset()
{
    // Must come before the lock: off() takes mutex_ itself, and the mutex is not recursive.
    off();
    std::lock_guard<std::mutex> lock(mutex_);
    aps_.clear();
    failure_reason_ = 42;
    scans_empty_ = false;
    scans_ = 0;
    connected_bssid_.clear();
    last_bssid_.clear();
    auto_join_ = false;
    joins_held_ = false;
    join_pending_ = false;
    pending_ssid_.clear();
    pending_psk_.clear();
    saved_.clear();
    calls_.clear();
    address_ = "192.168.4.23";
    mask_ = "255.255.255.0";
    assigned_address_.clear();
    gateway_ = "192.168.4.1";
    gateway_answers_ = false;
    answering_.clear();
    reply_delay_ms_ = 0;
    reply_wrong_id_ = false;
    default_route_ = true;
    pings_ = 0;
    ping_targets_.clear();
    // Only the answers return to the default; the server keeps running if it was started.
    wan_.set_status(0);
}

// The BSSID is the key: a known one is replaced in place and the method returns, so only a newly
// added access point can trigger an automatic join.
void SimNetwork::set_access_point(const SimAccessPoint& ap)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimAccessPoint& known : aps_) {
        if (known.bssid == ap.bssid) {
            known = ap;
            return;
        }
    }
    aps_.push_back(ap);
    // The supplicant, told to connect on its own, joins a saved network
    // whose access point comes into range (a router switched on later).
    if (!auto_join_ || !connected_bssid_.empty() || join_pending_)
        return;
    for (const Saved& saved : saved_) {
        // The passphrase must match the saved one unless the network was saved with key_mgmt 0.
        // The first saved match wins, in the order of the add_network calls.
        if (saved.ssid == ap.ssid && (ap.passphrase == saved.psk || saved.key_mgmt == 0)) {
            join_locked(saved.ssid, saved.psk);
            return;
        }
    }
}

// Sends no event and leaves connected_bssid_ alone, even when the removed point is the connected
// one; connected_ssid() then returns "" and connection_info() -1. drop_link() is the way to end a
// link with an event.
bool SimNetwork::remove_access_point(const std::string& bssid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = aps_.begin(); it != aps_.end(); ++it) {
        if (it->bssid == bssid) {
            aps_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<SimAccessPoint> SimNetwork::access_points()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aps_;
}

// The new level shows in the next scan and counts in the next join; an existing link does not move
// to a stronger point.
bool SimNetwork::set_level(const std::string& bssid, int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimAccessPoint& ap : aps_) {
        if (ap.bssid == bssid) {
            ap.level = level;
            return true;
        }
    }
    return false;
}

// Used only when a join fails on the passphrase; an SSID that is not in range reports 39 instead.
void SimNetwork::set_failure_reason(int reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failure_reason_ = reason;
}

void SimNetwork::set_scans_empty(bool empty)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scans_empty_ = empty;
}

int SimNetwork::scans() const
{
    // The cast lets a const method take the lock.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
    return scans_;
}

// Ends only the link. The assigned address and the routes stay, so after rejoin() pings can be
// answered again without another start_dhcp(). Without a link it returns false and sends no event.
bool SimNetwork::drop_link(int reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_bssid_.empty())
        return false;
    last_bssid_ = connected_bssid_;
    connected_bssid_.clear();
    push_event(4, reason);
    return true;
}

// Links to a listed access point directly: no passphrase check, no record in calls(), and event 1
// alone instead of the 2, 5, 1 of a full join.
bool SimNetwork::rejoin(const std::string& bssid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimAccessPoint& ap : aps_) {
        if (ap.bssid == bssid) {
            connected_bssid_ = bssid;
            push_event(1, 0);
            return true;
        }
    }
    return false;
}

std::string SimNetwork::connected_bssid()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_bssid_;
}

std::string SimNetwork::connected_ssid()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimAccessPoint& ap : aps_)
        if (ap.bssid == connected_bssid_)
            return ap.ssid;
    return "";
}

std::vector<std::string> SimNetwork::calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> SimNetwork::supplicant_networks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Saved& saved : saved_)
        names.push_back(saved.ssid);
    return names;
}

namespace {

std::string interface_devpath(const std::string& name)
{
    return "/devices/platform/soc/wifi/net/" + name;
}

std::vector<std::string> interface_properties(const std::string& name)
{
    return {"INTERFACE=" + name, "IFINDEX=3", "DEVTYPE=wlan"};
}

} // namespace

// Builds the sysfs entry first, the device directory with its uevent file and then the class link,
// and announces it last, so that a listener reacting to "add" finds the files in place. False when
// the interface is already there or a step fails.
bool SimNetwork::plug_interface(const std::string& name)
{
    std::string devpath = interface_devpath(name);
    if (device_file_exists("/sys" + devpath))
        return false;
    std::string lines;
    for (const std::string& line : interface_properties(name))
        lines += line + "\n";
    if (!device_make_dirs("/sys" + devpath) || !device_make_dirs("/sys/class/net") ||
        !durable_write_file("/sys" + devpath + "/uevent", lines))
        return false;
    std::string link = device_path("/sys/class/net/" + name);
    ::unlink(link.c_str());
    // The target is relative, so it resolves from sys/class/net inside the device root; an
    // absolute one would lead to the host's own /sys. A leftover link is unlinked first because
    // symlink fails on an existing name.
    if (::symlink(("../../devices/platform/soc/wifi/net/" + name).c_str(), link.c_str()) != 0)
        return false;
    sim_hotplug().emit("add", devpath, "net", interface_properties(name));
    return true;
}

// Undoes plug_interface() and announces the removal once the entry is gone. The uevent file goes
// before the directory, since rmdir takes only an empty one.
bool SimNetwork::pull_interface(const std::string& name)
{
    std::string devpath = interface_devpath(name);
    if (!device_file_exists("/sys" + devpath))
        return false;
    ::unlink(device_path("/sys/class/net/" + name).c_str());
    device_remove("/sys" + devpath + "/uevent");
    ::rmdir(device_path("/sys" + devpath).c_str());
    sim_hotplug().emit("remove", devpath, "net", interface_properties(name));
    return true;
}

std::string SimNetwork::address()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return address_;
}

std::string SimNetwork::mask()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mask_;
}

// address_ is what the next start_dhcp() will hand out. An address already assigned changes at
// once; without one, the interface stays without an address.
void SimNetwork::set_address(const std::string& address, const std::string& mask)
{
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = address;
    mask_ = mask;
    if (!assigned_address_.empty())
        assigned_address_ = address;
}

void SimNetwork::set_gateway(const std::string& gateway, bool answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gateway_ = gateway;
    gateway_answers_ = answers;
    // Without an assigned address the table holds only its heading, so there is nothing to update.
    if (!assigned_address_.empty())
        write_routes_locked();
}

// Has no effect for the gateway's address: answers_locked() checks that one first and goes by the
// flag of set_gateway().
void SimNetwork::set_host_answers(const std::string& address, bool answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (answers)
        answering_.insert(address);
    else
        answering_.erase(address);
}

// Applies to requests sent from now on; replies already queued keep their due time.
void SimNetwork::set_reply_delay_ms(uint64_t delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_delay_ms_ = delay_ms;
}

void SimNetwork::set_reply_identifier_wrong(bool wrong)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_wrong_id_ = wrong;
}

void SimNetwork::set_default_route(bool present)
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_route_ = present;
    if (!assigned_address_.empty())
        write_routes_locked();
}

int SimNetwork::pings_sent() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
    return pings_;
}

std::vector<std::string> SimNetwork::ping_targets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ping_targets_;
}

// Callers hold mutex_, so nothing that holds event_mutex_ may wait for mutex_, or the two would
// deadlock.
void SimNetwork::push_event(int event, int reason)
{
    std::lock_guard<std::mutex> lock(event_mutex_);
    if (!event_running_)
        return;
    events_.push_back(wmg_event_t{event, reason});
    event_cv_.notify_all();
}

void SimNetwork::event_loop()
{
    std::unique_lock<std::mutex> lock(event_mutex_);
    for (;;) {
        event_cv_.wait(lock, [this] { return !event_running_ || !events_.empty(); });
        // Checked before the queue, so events still waiting when off() is called are not
        // delivered.
        if (!event_running_)
            return;
        wmg_event_t event = events_.front();
        events_.pop_front();
        wifi_event_callback_t callback = callback_;
        // The callback runs without the lock, so it may call methods that push further events. It
        // must not call off(), which would join the very thread it runs on.
        lock.unlock();
        callback(&event);
        lock.lock();
    }
}

// While the thread runs, a second call keeps the first callback and still returns true; a new
// callback needs off() first.
bool SimNetwork::on(wifi_event_callback_t callback)
{
    std::lock_guard<std::mutex> lock(event_mutex_);
    if (event_running_)
        return true;
    callback_ = callback;
    event_running_ = true;
    // Events left undelivered by an earlier run must not reach the new callback.
    events_.clear();
    event_thread_ = std::thread([this] { event_loop(); });
    return true;
}

// Stops the events, then drops link, address and routes. When no event thread runs, it returns at
// once and changes nothing.
void SimNetwork::off()
{
    {
        std::lock_guard<std::mutex> lock(event_mutex_);
        if (!event_running_)
            return;
        event_running_ = false;
        event_cv_.notify_all();
    }
    // Joined with no lock held: the thread needs event_mutex_ to see the flag, and a callback in
    // progress may be waiting for mutex_.
    event_thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    connected_bssid_.clear();
    assigned_address_.clear();
    write_routes_locked();
}

// The record must have room for WIFI_CONNECTION_INFO_SIZE bytes. It is filled only when the
// connected access point is still listed; otherwise the result is -1 and the record stays
// untouched.
int SimNetwork::connection_info(unsigned char* record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimAccessPoint& ap : aps_) {
        if (connected_bssid_.empty() || ap.bssid != connected_bssid_)
            continue;
        std::memset(record, 0, WIFI_CONNECTION_INFO_SIZE);
        // At most 64 bytes of the SSID are taken; a shorter one is followed by the zeros of the
        // memset.
        std::memcpy(record, ap.ssid.data(), std::min<size_t>(ap.ssid.size(), 64));
        // 16 bytes hold the longest dotted address, 15 characters, and its terminator. The text is
        // empty until start_dhcp().
        std::snprintf(reinterpret_cast<char*>(record) + WIFI_CONNECTION_INFO_ADDRESS, 16, "%s",
                      assigned_address_.c_str());
        // Written as three adjacent 32-bit integers in the host's byte order.
        int32_t values[3] = {static_cast<int32_t>(ap.frequency), ap.level, LINK_SPEED};
        std::memcpy(record + WIFI_CONNECTION_INFO_FREQUENCY, values, sizeof values);
        return 0;
    }
    return -1;
}

// On entry *length is the buffer's capacity, on success the length of the text without its
// terminator. Text that does not fit is cut, even within a line: a capacity of 16 yields 15
// characters and the zero byte. The scan is counted even when the call returns -1.
int SimNetwork::scan_results(char* buffer, int* length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_;
    std::string text = "bssid / frequency / signal level / flags / ssid\n";
    if (!scans_empty_) {
        // An SSID may contain tabs or line ends, which would break the one-line, tab-separated
        // form, so it is escaped.
        for (const SimAccessPoint& ap : aps_)
            text += ap.bssid + "\t" + std::to_string(ap.frequency) + "\t" + std::to_string(ap.level) + "\t" +
                    ap.flags + "\t" + sim_escape_ssid(ap.ssid) + "\n";
    }
    if (*length <= 0)
        return -1;
    size_t size = std::min(text.size(), static_cast<size_t>(*length) - 1);
    std::memcpy(buffer, text.data(), size);
    buffer[size] = '\0';
    *length = static_cast<int>(size);
    return 0;
}

// Event 2 goes out at once, even when joins are held. Only one join can be pending: a later one
// replaces it.
void SimNetwork::join_locked(const std::string& ssid, const std::string& psk)
{
    push_event(2, 0);
    if (joins_held_) {
        join_pending_ = true;
        pending_ssid_ = ssid;
        pending_psk_ = psk;
        return;
    }
    finish_join_locked(ssid, psk);
}

// Releasing the hold finishes the pending join against the access points as they are now, so a
// point added, changed or removed meanwhile affects the outcome.
void SimNetwork::hold_joins(bool held)
{
    std::lock_guard<std::mutex> lock(mutex_);
    joins_held_ = held;
    if (held || !join_pending_)
        return;
    join_pending_ = false;
    finish_join_locked(pending_ssid_, pending_psk_);
    // clear() alone would leave the passphrase's characters in the string's buffer, so they are
    // overwritten first.
    pending_psk_.assign(pending_psk_.size(), '\0');
    pending_psk_.clear();
}

// Ends in event 4 with a reason, or in events 5 and 1 with the link set. A failure leaves
// connected_bssid_ as it was.
void SimNetwork::finish_join_locked(const std::string& ssid, const std::string& psk)
{
    const SimAccessPoint* best = nullptr;
    // The strongest point with this SSID is taken: -45 beats -70, and on equal levels the one
    // listed first stays. The passphrase is then checked against that point alone.
    for (const SimAccessPoint& ap : aps_)
        if (ap.ssid == ssid && (best == nullptr || ap.level > best->level))
            best = &ap;
    if (best == nullptr) {
        push_event(4, 39);
        return;
    }
    // A network is open when its flags name neither PSK nor EAP; whatever passphrase was given is
    // then ignored.
    bool open = best->flags.find("PSK") == std::string::npos && best->flags.find("EAP") == std::string::npos;
    if (!open && best->passphrase != psk) {
        push_event(4, failure_reason_);
        return;
    }
    connected_bssid_ = best->bssid;
    push_event(5, 0);
    push_event(1, 0);
}

// Returns 0 whatever becomes of the join; success or failure arrives only through the events. A
// null psk counts as an empty passphrase, but ssid must not be null.
int SimNetwork::connect(const char* ssid, int, const char* psk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string("connect ") + ssid);
    join_locked(ssid, psk != nullptr ? psk : "");
    return 0;
}

int SimNetwork::connect_auto()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("connect_auto");
    // Stays set until disconnect() or reset(), so a matching access point added later is joined by
    // set_access_point().
    auto_join_ = true;
    if (!connected_bssid_.empty())
        return 0;
    // The order of saving decides which network is tried, not the signal level; the level only
    // chooses among points of the same SSID later on.
    for (const Saved& saved : saved_) {
        for (const SimAccessPoint& ap : aps_) {
            if (ap.ssid == saved.ssid && (ap.passphrase == saved.psk || saved.key_mgmt == 0)) {
                join_locked(saved.ssid, saved.psk);
                return 0;
            }
        }
    }
    return 0;
}

// Saving does not join anything, and the same SSID added twice is kept twice.
int SimNetwork::add_network(const char* ssid, int key_mgmt, const char* psk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string("add_network ") + ssid);
    saved_.push_back(Saved{ssid, key_mgmt, psk != nullptr ? psk : ""});
    return 0;
}

// Ends the link without an event, unlike drop_link(), and also gives up the address, the routes
// and automatic joining.
int SimNetwork::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("disconnect");
    auto_join_ = false;
    if (!connected_bssid_.empty())
        last_bssid_ = connected_bssid_;
    connected_bssid_.clear();
    assigned_address_.clear();
    write_routes_locked();
    return 0;
}

int SimNetwork::remove_all_networks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("remove_all_networks");
    saved_.clear();
    return 0;
}

int SimNetwork::enable_all_networks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("enable_all_networks");
    return 0;
}

// Succeeds at once even without a link; answers_locked() still demands one before a ping is
// answered.
int SimNetwork::start_dhcp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("start_dhcp");
    assigned_address_ = address_;
    write_routes_locked();
    return 0;
}

int SimNetwork::process_state(const char* name)
{
    // The supplicant's start and end are recorded, not run: it "runs" when
    // its last recorded command started it.
    std::string wanted(name);
    int running = -1;
    for (const std::string& command : command_runner_recorded()) {
        // The space after the name keeps a longer program name with the same beginning from
        // matching. Later commands override earlier ones, so a start followed by "killall NAME"
        // gives -1 and another start gives 0 again.
        if (command.rfind(wanted + " ", 0) == 0)
            running = 0;
        else if (command == "killall " + wanted)
            running = -1;
    }
    return running;
}

void SimNetwork::write_routes_locked()
{
    std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    if (!assigned_address_.empty()) {
        in_addr address = {}, mask = {};
        inet_pton(AF_INET, assigned_address_.c_str(), &address);
        inet_pton(AF_INET, mask_.c_str(), &mask);
        in_addr network = {address.s_addr & mask.s_addr};
        char network_text[16];
        inet_ntop(AF_INET, &network, network_text, sizeof network_text);
        if (default_route_)
            table += std::string(IFNAME) + "\t00000000\t" + route_hex(gateway_) + "\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
        table += std::string(IFNAME) + "\t" + route_hex(network_text) + "\t00000000\t0001\t0\t0\t0\t" +
                 route_hex(mask_) + "\t0\t0\t0\n";
    }
    device_make_dirs("/proc/net");
    durable_write_file("/proc/net/route", table);
}

bool SimNetwork::answers_locked(const std::string& address)
{
    if (connected_bssid_.empty() || assigned_address_.empty())
        return false;
    if (address == gateway_)
        return gateway_answers_;
    return answering_.count(address) > 0;
}

int SimNetwork::socket(int domain, int type, int)
{
    if (domain != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // A real descriptor keeps the number from clashing with the process's other files. It carries
    // no data; the replies wait in sockets_.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    // The mask strips flags such as SOCK_CLOEXEC and SOCK_NONBLOCK, which Linux lets callers
    // combine with the type.
    sockets_[fd].type = type & 0xf;
    return fd;
}

bool SimNetwork::owns(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sockets_.count(fd) > 0;
}

// Forgets the socket and its queued replies but does not close the descriptor itself.
void SimNetwork::close(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(fd);
}

// Only binding to a device is checked; other options are accepted and have no effect.
int SimNetwork::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sockets_.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    if (level == SOL_SOCKET && name == SO_BINDTODEVICE) {
        // The option's value need not end in a zero byte, so its length is bounded.
        std::string device(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length));
        if (device != IFNAME) {
            errno = ENODEV;
            return -1;
        }
    }
    return 0;
}

// Takes ICMP messages of at least the 8-byte header. A request that nobody answers still returns
// its full length, as on a real network where loss shows only by the missing reply, and it counts
// in pings_ and ping_targets_ like the others.
ssize_t SimNetwork::sendto(int fd, const void* data, size_t length, const sockaddr* to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sockets_.find(fd);
    if (found == sockets_.end() || to == nullptr || to->sa_family != AF_INET || length < 8) {
        errno = EINVAL;
        return -1;
    }
    char target[16];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to)->sin_addr, target, sizeof target);
    ++pings_;
    ping_targets_.push_back(target);
    const unsigned char* request = static_cast<const unsigned char*>(data);
    // Type 8 is an echo request; other types are counted but get no reply.
    if (request[0] != 8 || !answers_locked(target))
        return static_cast<ssize_t>(length);
    Reply reply;
    reply.due_ms = qm_time_monotonic_ms() + reply_delay_ms_;
    // A raw ICMP socket delivers the IP header too: 20 + 8 = 28 bytes. 0x45 means version 4 with a
    // header of five 32-bit words, byte 9 is the protocol (1 for ICMP) and bytes 12 to 15 are the
    // source address. A request's payload is not echoed.
    reply.bytes.assign(28, 0);
    reply.bytes[0] = 0x45;
    reply.bytes[9] = 1;
    in_addr source = {};
    inet_pton(AF_INET, target, &source);
    std::memcpy(&reply.bytes[12], &source, 4);
    unsigned char* icmp = &reply.bytes[20];
    // The copy keeps the identifier and sequence number by which the sender recognises its reply;
    // type 0 makes it an echo reply.
    std::memcpy(icmp, request, 8);
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    if (reply_wrong_id_)
        icmp[4] ^= 0x5a;
    // Computed with the checksum field at zero and after the identifier is altered, so a reply
    // with a wrong identifier differs in that alone and still has a matching checksum.
    uint16_t sum = qm_net_internet_checksum(icmp, 8);
    icmp[2] = static_cast<unsigned char>(sum >> 8);
    icmp[3] = static_cast<unsigned char>(sum & 0xff);
    found->second.replies.push_back(reply);
    return static_cast<ssize_t>(length);
}

// Never blocks: with no reply due it fails with EAGAIN. Each call takes one reply, the first due
// one in order of sending, and whatever exceeds length is lost with it, as with datagrams.
ssize_t SimNetwork::recvfrom(int fd, void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sockets_.find(fd);
    if (found == sockets_.end()) {
        errno = EBADF;
        return -1;
    }
    auto& replies = found->second.replies;
    uint64_t now = qm_time_monotonic_ms();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
        if (it->due_ms > now)
            continue;
        size_t size = std::min(length, it->bytes.size());
        std::memcpy(data, it->bytes.data(), size);
        replies.erase(it);
        return static_cast<ssize_t>(size);
    }
    errno = EAGAIN;
    return -1;
}

// Looks, sleeps at most 2 ms and looks once more, so a result of 0 can come long before timeout_ms
// has passed: with 1000 it takes about 2 ms. Callers have to watch the deadline themselves.
// Descriptors that are not in sockets_ get no events.
int SimNetwork::poll(pollfd* fds, nfds_t count, int timeout_ms)
{
    for (int round = 0; round < 2; ++round) {
        int ready = 0;
        {
            // Held only during the check, so that other threads can queue replies while this one
            // sleeps.
            std::lock_guard<std::mutex> lock(mutex_);
            uint64_t now = qm_time_monotonic_ms();
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = 0;
                auto found = sockets_.find(fds[i].fd);
                if (found == sockets_.end())
                    continue;
                for (const Reply& reply : found->second.replies) {
                    if (reply.due_ms <= now && (fds[i].events & POLLIN)) {
                        fds[i].revents = POLLIN;
                        ++ready;
                        break;
                    }
                }
            }
        }
        if (ready > 0 || round == 1 || timeout_ms == 0)
            return ready;
        // Waits a little: the replies come on the module's clock, which a
        // test moves by hand.
        usleep(static_cast<useconds_t>(std::min(timeout_ms, 2)) * 1000);
    }
    return 0;
}

// Answers for the one interface name only: an unknown socket gives EBADF, another name ENODEV and
// an unsupported request EINVAL.
int SimNetwork::ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sockets_.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    struct ifreq* ifr = static_cast<struct ifreq*>(arg);
    if (std::strncmp(ifr->ifr_name, IFNAME, IFNAMSIZ) != 0) {
        errno = ENODEV;
        return -1;
    }
    // The address and netmask fields of ifreq share one union, so this pointer serves the requests
    // for both.
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&ifr->ifr_addr);
    switch (request) {
    case SIOCGIFHWADDR: {
        unsigned values[6];
        // Each pair of digits becomes one byte: "02:5a:..." is stored as 0x02, 0x5a and so on.
        std::sscanf(MAC, "%x:%x:%x:%x:%x:%x", &values[0], &values[1], &values[2], &values[3], &values[4],
                    &values[5]);
        for (int i = 0; i < 6; ++i)
            ifr->ifr_hwaddr.sa_data[i] = static_cast<char>(values[i]);
        return 0;
    }
    case SIOCGIFADDR:
    case SIOCGIFNETMASK:
        if (assigned_address_.empty()) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        in->sin_family = AF_INET;
        inet_pton(AF_INET, request == SIOCGIFADDR ? assigned_address_.c_str() : mask_.c_str(), &in->sin_addr);
        return 0;
    case SIOCSIFADDR:
    case SIOCSIFNETMASK: {
        char text[16];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        (request == SIOCSIFADDR ? address_ : mask_) = text;
        // Setting an address does not bring up an interface that has none: it is then only what
        // the next start_dhcp() assigns.
        if (request == SIOCSIFADDR && !assigned_address_.empty())
            assigned_address_ = text;
        return 0;
    }
    default:
        errno = EINVAL;
        return -1;
    }
}

SimNetwork& sim_network()
{
    // Created at the first call and destroyed at exit, when the destructor stops the event thread.
    static SimNetwork network;
    return network;
}
