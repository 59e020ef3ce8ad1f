// Arbitrary bytes as the supplicant's scan text (what fits the manager's
// 4095-byte buffer, ended as the manager ends it) through the parser and
// the list the screens and the phone are shown; an odd first byte makes the
// first result the current connection. Invariants: at most 64 results, each
// with its texts ended within their fields, a signal of 0 to 100 percent
// and key management 0 to 3; the list holds at most 64 records, the
// connection first when there is one, then named networks strongest first,
// each name once (the connection's not again), each record the strongest
// result of its name.
#include "fuzz/fuzz_root.h"
#include "platform/qm_wlan_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t SCAN_TEXT_BYTES = 4095;

bool ended(const char* field, size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

bool same_record(const qm_wlan_ap_t& a, const qm_wlan_ap_t& b)
{
    return std::strcmp(a.ssid, b.ssid) == 0 && std::strcmp(a.bssid, b.bssid) == 0 && a.frequency == b.frequency &&
           a.signal == b.signal && a.key_mgmt == b.key_mgmt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool connected = (data[0] & 1) != 0;
    char text[SCAN_TEXT_BYTES + 1] = {};
    std::memcpy(text, data + 1, std::min(size - 1, SCAN_TEXT_BYTES));
    static qm_wlan_ap_t results[WLAN_SCAN_MAX];
    std::memset(results, 0x5A, sizeof results);
    const int count = qm_wlan_parse_scan(text, results, WLAN_SCAN_MAX);
    FUZZ_CHECK(count >= 0 && count <= WLAN_SCAN_MAX, "a result count out of range");
    for (int i = 0; i < count; ++i) {
        const qm_wlan_ap_t& ap = results[i];
        FUZZ_CHECK(ended(ap.ssid, sizeof ap.ssid) && ended(ap.bssid, sizeof ap.bssid), "a text not ended in its field");
        FUZZ_CHECK(ap.signal <= 100, "a signal of " + std::to_string(ap.signal) + " percent");
        FUZZ_CHECK(ap.key_mgmt >= 0 && ap.key_mgmt <= 3, "key management out of range");
    }

    const qm_wlan_ap_t* connection = connected && count > 0 ? &results[0] : nullptr;
    static qm_wlan_ap_t records[WLAN_SCAN_MAX];
    const int written = qm_wlan_display_list(results, count, connection, records);
    FUZZ_CHECK(written >= 0 && written <= WLAN_SCAN_MAX, "a list of more than 64 records");
    int first = 0;
    if (connection != nullptr) {
        FUZZ_CHECK(written >= 1 && same_record(records[0], *connection), "the connection is not first");
        first = 1;
    }
    for (int i = first; i < written; ++i) {
        const qm_wlan_ap_t& record = records[i];
        FUZZ_CHECK(record.ssid[0] != '\0', "a network without a name is listed");
        FUZZ_CHECK(i == first || records[i - 1].signal >= record.signal, "the list is not strongest first");
        for (int j = 0; j < i; ++j)
            FUZZ_CHECK(std::strcmp(records[j].ssid, record.ssid) != 0, "a name is listed twice");
        bool found = false;
        for (int k = 0; k < count; ++k) {
            if (std::strcmp(results[k].ssid, record.ssid) != 0)
                continue;
            FUZZ_CHECK(results[k].signal <= record.signal, "a weaker result of a name is listed");
            found = found || same_record(results[k], record);
        }
        FUZZ_CHECK(found, "a listed record is no result");
    }
    return 0;
}
