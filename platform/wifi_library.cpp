/*
 * Puts a table of C function pointers and a few free functions in front of one WifiLibrary object.
 * aw_wifi_on gets the library from the device seam, starts its events and records it as active;
 * the table's entries act on it until aw_wifi_off clears it, and return -1 while none is active.
 * The free functions for the network list, DHCP and the process check also work while the manager
 * is off, by asking the device seam directly.
 */
#include "platform/wifi_library.h"

#include "platform/device_io.h"
#include "platform/qm_system.h"

#include <atomic>
#include <string>

namespace {

// The library switched on; the table's entries act on it.
std::atomic<WifiLibrary*> active{nullptr};

WifiLibrary* library()
{
    WifiLibrary* on = active.load();
    return on != nullptr ? on : device_io().wifi_library();
}

int table_connection_info(void* record)
{
    // One load serves both the test and the call, so a switch-off on another thread cannot turn
    // the pointer null in between.
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->connection_info(static_cast<unsigned char*>(record)) : -1;
}

int table_scan_results(char* buffer, int* length)
{
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->scan_results(buffer, length) : -1;
}

int table_connect(const char* ssid, int key_mgmt, const char* psk, int)
{
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->connect(ssid, key_mgmt, psk) : -1;
}

int table_connect_auto(int)
{
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->connect_auto() : -1;
}

int table_add_network(const char* ssid, int key_mgmt, const char* psk, int)
{
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->add_network(ssid, key_mgmt, psk) : -1;
}

int table_disconnect()
{
    WifiLibrary* lib = active.load();
    return lib != nullptr ? lib->disconnect() : -1;
}

// Initialised by position, so the order must match the struct: connect, for example, has to stay
// at index 6. The null entries are the reserved ones.
const aw_wifi_interface_t operations = {
    nullptr, nullptr, nullptr, table_connection_info, table_scan_results, nullptr, table_connect,
    table_connect_auto, nullptr, table_add_network, nullptr, nullptr, table_disconnect,
};

} // namespace

const aw_wifi_interface_t* aw_wifi_on(wifi_event_callback_t callback, int)
{
    WifiLibrary* lib = device_io().wifi_library();
    if (lib == nullptr || callback == nullptr || !lib->on(callback))
        return nullptr;
    active.store(lib);
    return &operations;
}

void aw_wifi_off(const aw_wifi_interface_t* table)
{
    if (table == nullptr)
        return;
    // The exchange takes the pointer out in one step, so a second call finds null and does not run
    // off again.
    WifiLibrary* lib = active.exchange(nullptr);
    if (lib != nullptr)
        lib->off();
}

void wmg_set_debug_level(int) {}

const char* wmg_event_txt(int reason)
{
    switch (reason) {
    case 39: return "network not found";
    case 41: return "connect timeout";
    case 42: return "wrong password";
    case 43: return "authentication failed";
    case 44: return "association rejected";
    case 45: return "network unreachable";
    case 46: return "dhcp timeout";
    case 47: return "access point lost";
    default: return "unknown reason";
    }
}

int wpa_conf_remove_all_networks(void)
{
    WifiLibrary* lib = library();
    return lib != nullptr ? lib->remove_all_networks() : -1;
}

int wpa_conf_enable_all_networks(void)
{
    WifiLibrary* lib = library();
    return lib != nullptr ? lib->enable_all_networks() : -1;
}

int start_udhcpc(void)
{
    WifiLibrary* lib = library();
    return lib != nullptr ? lib->start_dhcp() : -1;
}

int get_process_state(const char* name, int length)
{
    if (name == nullptr || length <= 0)
        return -1;
    // The name is length bytes long and needs no terminator; the copy adds the one the calls below
    // rely on.
    std::string wanted(name, static_cast<size_t>(length));
    WifiLibrary* lib = library();
    if (lib != nullptr)
        return lib->process_state(wanted.c_str());
    return qm_process_exists(wanted.c_str()) == 1 ? 0 : -1;
}
