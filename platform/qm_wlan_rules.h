// The Wi-Fi manager's rules on plain data: signal percentages, key
// management from scan flags, the class of a connect failure, the supplicant's
// scan text, the check of a connect request and the list for display.
#pragma once

#include "platform/qm_wlan_types.h"

#include <string>

// A level of 0 or more is a percentage already (above 100 taken as 100);
// -100..-55 dBm scale to 0..100.
int qm_wlan_signal_percent(int level);
// 1 "WPA-PSK", else 2 "WPA2-PSK", else 3 "WPA-EAP", else 0.
int qm_wlan_key_mgmt_from_flags(const char* flags);
// The observer event of a disconnect reason (8, 9 or 10), or -1 for the
// reasons that are no connect failure.
int qm_wlan_failure_event(int reason);
// Parses the supplicant's scan text (a "/"-separated header, then one
// tab-separated line per network) into at most max results; the count.
int qm_wlan_parse_scan(const char* text, qm_wlan_ap_t* results, int max);

// The check of a connect request, without the saved networks.
enum {
    WLAN_REQUEST_OK = 0,            // *entry holds the request
    WLAN_REQUEST_NEEDS_SAVED = 1,   // a protected network without pass phrase
    WLAN_REQUEST_INVALID = -1,
};
int qm_wlan_check_request(const char* ssid, const char* psk, int key_mgmt, wlan_connection_entry_t* entry);

// The display list: the strongest result of each named network, strongest
// first; with a connection (non-null) the connection first and its network
// left out of the rest. At most WLAN_SCAN_MAX records; their number.
int qm_wlan_display_list(const qm_wlan_ap_t* results, int count, const qm_wlan_ap_t* connection,
                         qm_wlan_ap_t* records);

// A scanned name with each "\xNN" the scan text holds turned into its byte.
std::string qm_wlan_unescape_ssid(const std::string& text);
