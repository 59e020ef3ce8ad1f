/*
 * Turns the supplicant's scan table into records, checks connection requests and builds the
 * network list for display. It keeps no state between calls; results go into buffers the caller
 * owns. In a scan, the header line decides what each tab-separated cell means, and the cells then
 * pass through the signal, key management and name conversions. The display list takes such
 * records, merges them by name and puts the current connection first.
 */
#include "platform/qm_wlan_rules.h"

#include "platform/log.h"
#include "platform/qm_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SCAN_LINE_MAX = 512;

// COLUMN_UNKNOWN also stands for cells beyond the last header name.
enum Column { COLUMN_UNKNOWN, COLUMN_BSSID, COLUMN_FREQUENCY, COLUMN_SIGNAL, COLUMN_FLAGS, COLUMN_SSID };

// Matches by prefix after leading blanks, so " signal level " cut from a header spaced around its
// slashes is still recognised. "bssid" is not taken for "ssid", since the match starts at the
// first letter.
Column column_of(const char* name)
{
    while (*name == ' ' || *name == '\t')
        ++name;
    const struct {
        const char* prefix;
        Column column;
    } names[] = {{"bssid", COLUMN_BSSID},
                 {"frequency", COLUMN_FREQUENCY},
                 {"signal level", COLUMN_SIGNAL},
                 {"flags", COLUMN_FLAGS},
                 {"ssid", COLUMN_SSID}};
    for (const auto& entry : names)
        if (std::strncmp(name, entry.prefix, std::strlen(entry.prefix)) == 0)
            return entry.column;
    return COLUMN_UNKNOWN;
}

// Empty pieces are kept: "a", tab, tab, "b" gives three parts. Dropping them would shift later
// cells under the wrong column.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}


// Cuts text that does not fit and always terminates it. The size must be at least 1, or size - 1
// wraps.
void copy_text(char* destination, size_t size, const std::string& text)
{
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

} // namespace

int qm_wlan_signal_percent(int level)
{
    // A level the supplicant gives as a percentage already is one, at most 100.
    if (level >= 0)
        return std::min(level, 100);
    if (level > -55)
        return 100;
    if (level < -100)
        return 0;
    // Linear between -100 (0) and -55 (100): -70 gives 30 * 100 / 45 = 66. Multiplying first keeps
    // the integer division from dropping the fraction too early.
    return (level + 100) * 100 / 45;
}

// The order of the tests settles mixed access points: flags holding both WPA-PSK and WPA2-PSK give
// 1. "WPA-PSK" does not occur inside "WPA2-PSK", so a WPA2-only network reaches the second test.
int qm_wlan_key_mgmt_from_flags(const char* flags)
{
    if (flags == nullptr)
        return 0;
    if (std::strstr(flags, "WPA-PSK") != nullptr)
        return 1;
    if (std::strstr(flags, "WPA2-PSK") != nullptr)
        return 2;
    if (std::strstr(flags, "WPA-EAP") != nullptr)
        return 3;
    return 0;
}

// Folds several reason codes into three events. -1 means the reason has no event here, so a caller
// must test for it before using the result as one.
int qm_wlan_failure_event(int reason)
{
    switch (reason) {
    case 42:
    case 43:
        return QM_WLAN_EVENT_CONNECT_FAILED_AUTH;
    case 39:
    case 44:
    case 45:
    case 47:
        return QM_WLAN_EVENT_CONNECT_FAILED_NETWORK;
    case 41:
    case 46:
        return QM_WLAN_EVENT_CONNECT_FAILED_TIMEOUT;
    default:
        return -1;
    }
}

int qm_wlan_parse_scan(const char* text, qm_wlan_ap_t* results, int max)
{
    if (text == nullptr || results == nullptr)
        return 0;
    const char* cursor = text;
    char line[SCAN_LINE_MAX];
    // The first line is always used up as the header and never becomes a record.
    if (!qm_read_line(line, sizeof line, &cursor))
        return 0;
    std::vector<Column> columns;
    for (const std::string& name : split(line, '/'))
        columns.push_back(column_of(name.c_str()));
    int count = 0;
    // The limit is tested before reading, so a max of 0 writes nothing.
    while (count < max && qm_read_line(line, sizeof line, &cursor)) {
        std::string row(line);
        // A carriage return left on the row would become part of its last cell.
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        // The record is counted before the row is examined, so an empty row yields an all-zero
        // record; the display list drops it for its empty name. Clearing also leaves columns
        // missing from a short row at zero.
        qm_wlan_ap_t& ap = results[count++];
        std::memset(&ap, 0, sizeof ap);
        if (row.empty())
            continue;
        std::vector<std::string> values = split(row, '\t');
        for (size_t i = 0; i < values.size(); ++i) {
            Column column = i < columns.size() ? columns[i] : COLUMN_UNKNOWN;
            const std::string& value = values[i];
            switch (column) {
            case COLUMN_BSSID:
                copy_text(ap.bssid, sizeof ap.bssid, value);
                break;
            case COLUMN_FREQUENCY:
                ap.frequency = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
                break;
            case COLUMN_SIGNAL:
                // The percentage lies within 0 to 100, so the narrowing cast loses nothing.
                ap.signal = static_cast<uint8_t>(qm_wlan_signal_percent(std::atoi(value.c_str())));
                break;
            case COLUMN_FLAGS:
                ap.key_mgmt = qm_wlan_key_mgmt_from_flags(value.c_str());
                break;
            case COLUMN_SSID:
                // Decoded before copying, so the size limit applies to real name bytes and not to
                // escapes four characters long.
                copy_text(ap.ssid, sizeof ap.ssid, qm_wlan_unescape_ssid(value));
                break;
            case COLUMN_UNKNOWN:
                LOG_INFO("qm_wlan", "unknown pos %d:%s\n", static_cast<int>(i), log_safe_text(value).c_str());
                break;
            }
        }
    }
    return count;
}

int qm_wlan_check_request(const char* ssid, const char* psk, int key_mgmt, wlan_connection_entry_t* entry)
{
    // Cleared first because the copies below bring no terminator, and the database compares the
    // name field with its padding. After a refusal the entry may already hold the name and key
    // management, so only the return value tells whether it is usable.
    std::memset(entry, 0, sizeof *entry);
    size_t ssid_length = ssid != nullptr ? std::strlen(ssid) : 0;
    if (ssid_length < 1 || ssid_length > WLAN_SSID_MAX) {
        LOG_INFO("qm_wlan", "ssid overrange: %s\n", ssid != nullptr ? log_safe_text(ssid).c_str() : "");
        return WLAN_REQUEST_INVALID;
    }
    // The 3 that scan flags can yield for WPA-EAP is refused here.
    if (key_mgmt < 0 || key_mgmt > 2) {
        LOG_INFO("qm_wlan", "key_mgmt not supported: %d\n", key_mgmt);
        return WLAN_REQUEST_INVALID;
    }
    size_t psk_length = psk != nullptr ? std::strlen(psk) : 0;
    std::memcpy(entry->ssid, ssid, ssid_length);
    entry->key_mgmt = key_mgmt;
    if (key_mgmt == 0) {
        if (psk_length != 0) {
            LOG_INFO("qm_wlan", "key_mgnt is none but psk not empty\n");
            return WLAN_REQUEST_INVALID;
        }
        return WLAN_REQUEST_OK;
    }
    // The entry now holds name and key management but no pass phrase, which the caller has to
    // supply from a saved network.
    if (psk_length == 0)
        return WLAN_REQUEST_NEEDS_SAVED;
    if (psk_length < WLAN_PSK_MIN || psk_length > WLAN_PSK_MAX) {
        LOG_INFO("qm_wlan", "psk overrange\n");
        return WLAN_REQUEST_INVALID;
    }
    std::memcpy(entry->psk, psk, psk_length);
    return WLAN_REQUEST_OK;
}

// The records array needs room for WLAN_SCAN_MAX entries, the connection included; a null
// connection leaves that first place to the scan. For example, A at 40, B at 70 and A at 55 become
// B 70, A 55; while connected to A, its connection record comes first and B follows.
int qm_wlan_display_list(const qm_wlan_ap_t* results, int count, const qm_wlan_ap_t* connection,
                         qm_wlan_ap_t* records)
{
    std::vector<qm_wlan_ap_t> kept;
    for (int i = 0; i < count; ++i) {
        const qm_wlan_ap_t& ap = results[i];
        if (ap.ssid[0] == '\0')
            continue;
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const qm_wlan_ap_t& k) { return std::strncmp(k.ssid, ap.ssid, 65) == 0; });
        // One entry a name, taken from its strongest access point; on equal signals the earlier
        // one stays.
        if (same == kept.end())
            kept.push_back(ap);
        else if (ap.signal > same->signal)
            *same = ap;
    }
    // Stable, so names of equal signal keep the order in which the scan first gave them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const qm_wlan_ap_t& a, const qm_wlan_ap_t& b) { return a.signal > b.signal; });
    int written = 0;
    if (connection != nullptr)
        records[written++] = *connection;
    for (const qm_wlan_ap_t& ap : kept) {
        if (written >= WLAN_SCAN_MAX)
            break;
        // The connection's own record already stands for this name.
        if (connection != nullptr && std::strncmp(ap.ssid, connection->ssid, 65) == 0)
            continue;
        records[written++] = ap;
    }
    return written;
}

// Decodes "\x" followed by two hex digits into one byte: "\x41" becomes "A". An incomplete or
// malformed escape, or any other backslash sequence, is copied unchanged one character at a time.
std::string qm_wlan_unescape_ssid(const std::string& text)
{
    std::string ssid;
    for (size_t i = 0; i < text.size();) {
        // The length test covers all four characters, so the second digit can be read below
        // without another check.
        const int high = i + 4 <= text.size() && text[i] == '\\' && text[i + 1] == 'x' ? qm_hex_digit(text[i + 2]) : -1;
        const int low = high < 0 ? -1 : qm_hex_digit(text[i + 3]);
        if (low >= 0) {
            ssid += static_cast<char>(high * 16 + low);
            i += 4;
        } else {
            ssid += text[i++];
        }
    }
    return ssid;
}
