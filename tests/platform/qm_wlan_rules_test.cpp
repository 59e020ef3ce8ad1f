/*
 * Exercises the stateless Wi-Fi rules with literal inputs: levels to percentages, failure reasons
 * to event ids, scan text to records, request checks and the list shown to a user. No device,
 * database or manager is started, so a failure here points at a rule rather than at timing. The
 * rules feed one another: a parsed record already carries the percentage and key management that
 * the first tests pin, and the display list ranks by that percentage. Tests that look at logging
 * set up the capture before the calls whose lines they read.
 */
#include "platform/qm_wlan_rules.h"

#include "tests/support/log_capture.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Zeroing first gives the fields not set here a known value. The signal is a percentage, as in a
// parsed record, not a level in dBm, so a negative value would wrap in the byte.
qm_wlan_ap_t ap(const char* ssid, int signal, const char* bssid = "00:11:22:33:44:55")
{
    qm_wlan_ap_t record;
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.ssid, sizeof record.ssid, "%s", ssid);
    std::snprintf(record.bssid, sizeof record.bssid, "%s", bssid);
    record.signal = static_cast<uint8_t>(signal);
    return record;
}

} // namespace

TEST(WlanRules, SignalPercentFromLevel)
{
    // Negative input is taken as a level and the rest as a percentage already. The expected values
    // fit (level + 100) * 100 / 45 rounded down: -77 gives 2300 / 45 = 51 and -56 gives 4400 / 45
    // = 97.
    const struct {
        int level;
        int percent;
    } cases[] = {{-101, 0}, {-100, 0}, {-77, 51}, {-56, 97}, {-55, 100}, {-40, 100}, {0, 0}, {73, 73},
                 // A percentage is at most 100, whatever the scan text says (a
                 // byte would show 300 as 44).
                 {100, 100}, {101, 100}, {300, 100}, {INT_MAX, 100}, {INT_MIN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qm_wlan_signal_percent(c.level), c.percent) << c.level;
}

TEST(WlanRules, FailureClassByReason)
{
    // The reasons 0, 40 and 48 lie outside the classes and give -1, which keeps the gap at 40 from
    // being swallowed by a range check.
    const struct {
        int reason;
        int event;
    } cases[] = {{42, 8}, {43, 8}, {39, 9}, {44, 9}, {45, 9}, {47, 9}, {41, 10}, {46, 10}, {0, -1}, {40, -1}, {48, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(qm_wlan_failure_event(c.reason), c.event) << c.reason;
}

TEST(WlanRules, KeyManagementFromFlags)
{
    // The first case offers both WPA and WPA2 and must give 1, so finding WPA2 is not enough to
    // answer 2.
    const struct {
        const char* flags;
        int key_mgmt;
    } cases[] = {{"[WPA-PSK-CCMP][WPA2-PSK-CCMP][ESS]", 1},
                 {"[WPA2-PSK-CCMP][ESS]", 2},
                 {"[WPA2-EAP-CCMP][WPA-EAP-TKIP]", 3},
                 {"[ESS]", 0},
                 {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qm_wlan_key_mgmt_from_flags(c.flags), c.key_mgmt) << c.flags;
}

TEST(WlanRules, ScanTextWithEscapesAndAnUnknownColumn)
{
    LogCapture log;
    // The doubled backslashes put the escape itself in the text, four characters such as \x20,
    // which the parser turns into one byte. The byte e4 alone is not valid UTF-8 and must still
    // come through unchanged.
    const char* text = "bssid / frequency / signal level / flags / ssid / extra\n"
                       "aa:bb:cc:dd:ee:01\t2412\t-40\t[WPA2-PSK-CCMP][ESS]\tHome\\x20Net\\xe4\tmore\n"
                       "aa:bb:cc:dd:ee:02\t5180\t-77\t[ESS]\tcaf\\xc3\\xa9\n"
                       "\n"
                       "aa:bb:cc:dd:ee:03\t2437\t-60\t[WPA-PSK-TKIP]\tend\\x4\n";
    qm_wlan_ap_t results[8];
    // Four data rows count, the empty one included; the header does not.
    ASSERT_EQ(qm_wlan_parse_scan(text, results, 8), 4);
    EXPECT_STREQ(results[0].bssid, "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(results[0].frequency, 2412u);
    EXPECT_EQ(results[0].signal, 100);
    EXPECT_EQ(results[0].key_mgmt, 2);
    EXPECT_EQ(std::string(results[0].ssid), "Home Net\xe4");
    EXPECT_EQ(std::string(results[1].ssid), "caf\xc3\xa9");
    EXPECT_EQ(results[1].signal, 51);
    EXPECT_EQ(results[1].key_mgmt, 0);
    EXPECT_EQ(results[2].ssid[0], '\0');  // an empty line is an empty entry
    EXPECT_EQ(results[2].frequency, 0u);
    // Too few characters left for an escape: taken as they stand.
    EXPECT_EQ(std::string(results[3].ssid), "end\\x4");
    EXPECT_EQ(results[3].key_mgmt, 1);
    // Positions count from 0, so the sixth column, "extra", is logged as 5 along with its value.
    bool unknown_logged = false;
    for (const std::string& m : log.messages("qm_wlan"))
        unknown_logged = unknown_logged || m.find("unknown pos 5:more") != std::string::npos;
    EXPECT_TRUE(unknown_logged);
}

TEST(WlanRules, ScanTextKeepsAtMostTheGivenCountAndColumnsInAnyOrder)
{
    const char* text = "ssid / bssid / signal level\n"
                       "one\t00:00:00:00:00:01\t-55\n"
                       "two\t00:00:00:00:00:02\t-100\n"
                       "three\t00:00:00:00:00:03\t-70\n";
    // Room for two of the three rows: the third must be dropped, not written past the array.
    qm_wlan_ap_t results[2];
    ASSERT_EQ(qm_wlan_parse_scan(text, results, 2), 2);
    EXPECT_STREQ(results[1].ssid, "two");
    EXPECT_STREQ(results[1].bssid, "00:00:00:00:00:02");
    EXPECT_EQ(results[1].signal, 0);
    // A header without rows and a wholly empty text are both zero networks, not errors.
    EXPECT_EQ(qm_wlan_parse_scan("bssid / ssid\n", results, 2), 0);
    EXPECT_EQ(qm_wlan_parse_scan("", results, 2), 0);
}

TEST(WlanRules, ConnectRequestChecks)
{
    // 64 characters is the longest name accepted; the entry's name field has 65 bytes, the last
    // for the terminator.
    const std::string longest(64, 's');
    const std::string too_long(65, 's');
    // Pass phrases run from 8 to 63 characters and key management from 0 to 2. An empty pass
    // phrase is complete only for an open network; with 1 or 2 the caller has to look up a saved
    // one.
    const struct {
        std::string ssid;
        std::string psk;
        int key_mgmt;
        int result;
    } cases[] = {
        {"a", "", 0, WLAN_REQUEST_OK},
        {longest, "12345678", 2, WLAN_REQUEST_OK},
        {"", "12345678", 2, WLAN_REQUEST_INVALID},
        {too_long, "12345678", 2, WLAN_REQUEST_INVALID},
        {"net", "12345678", 3, WLAN_REQUEST_INVALID},
        {"net", "12345678", -1, WLAN_REQUEST_INVALID},
        {"net", "12345678", 0, WLAN_REQUEST_INVALID},  // an open network with a pass phrase
        {"net", "1234567", 1, WLAN_REQUEST_INVALID},
        {"net", std::string(63, 'p'), 1, WLAN_REQUEST_OK},
        {"net", std::string(64, 'p'), 1, WLAN_REQUEST_INVALID},
        {"net", "", 1, WLAN_REQUEST_NEEDS_SAVED},
        {"net", "", 2, WLAN_REQUEST_NEEDS_SAVED},
    };
    LogCapture log;
    for (const auto& c : cases) {
        wlan_connection_entry_t entry;
        EXPECT_EQ(qm_wlan_check_request(c.ssid.c_str(), c.psk.c_str(), c.key_mgmt, &entry), c.result)
            << c.ssid.size() << " " << c.psk.size() << " " << c.key_mgmt;
        // The entry starts uninitialised, so it is read only after an accepted request.
        if (c.result == WLAN_REQUEST_OK) {
            EXPECT_EQ(std::string(entry.ssid), c.ssid);
            EXPECT_EQ(std::string(entry.psk), c.psk);
            int key_mgmt = entry.key_mgmt;  // a copy: the field is unaligned
            EXPECT_EQ(key_mgmt, c.key_mgmt);
        }
    }
    // The searched digits begin both the valid and the too short pass phrase, so one search covers
    // accepted and refused requests.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("1234567"), std::string::npos) << line;
}

TEST(WlanRules, DisplayListKeepsTheStrongestOfEachNetwork)
{
    // The unnamed record has the highest signal, so it would head the list if it were not left
    // out.
    qm_wlan_ap_t results[] = {ap("cafe", 40, "00:00:00:00:00:01"), ap("", 99), ap("home", 70),
                              ap("cafe", 80, "00:00:00:00:00:02"), ap("lab", 60)};
    qm_wlan_ap_t records[WLAN_SCAN_MAX];
    ASSERT_EQ(qm_wlan_display_list(results, 5, nullptr, records), 3);
    EXPECT_STREQ(records[0].ssid, "cafe");
    EXPECT_STREQ(records[0].bssid, "00:00:00:00:00:02");
    EXPECT_STREQ(records[1].ssid, "home");
    EXPECT_STREQ(records[2].ssid, "lab");

    // Connected to "home": it comes first, from the connection record.
    qm_wlan_ap_t connection = ap("home", 55, "00:00:00:00:00:09");
    // Still three: the scanned "home" at 70 is not listed beside the connection, which leads at 55
    // although "cafe" has 80.
    ASSERT_EQ(qm_wlan_display_list(results, 5, &connection, records), 3);
    EXPECT_STREQ(records[0].bssid, "00:00:00:00:00:09");
    EXPECT_STREQ(records[1].ssid, "cafe");
    EXPECT_STREQ(records[2].ssid, "lab");

    // A connection absent from the results: one record more than the networks.
    qm_wlan_ap_t hidden = ap("hidden", 30);
    EXPECT_EQ(qm_wlan_display_list(results, 5, &hidden, records), 4);
    EXPECT_STREQ(records[0].ssid, "hidden");
}

TEST(WlanRules, DisplayListHoldsAtMostSixtyFourRecords)
{
    // 64 different names plus a connection outside them make 65 candidates for 64 places. The
    // signals rise with the index, so "net63", last in the input, must come right after the
    // connection.
    std::vector<qm_wlan_ap_t> results;
    for (int i = 0; i < WLAN_SCAN_MAX; ++i)
        results.push_back(ap(("net" + std::to_string(i)).c_str(), i));
    qm_wlan_ap_t records[WLAN_SCAN_MAX];
    qm_wlan_ap_t connection = ap("elsewhere", 10);
    EXPECT_EQ(qm_wlan_display_list(results.data(), WLAN_SCAN_MAX, &connection, records), WLAN_SCAN_MAX);
    EXPECT_STREQ(records[0].ssid, "elsewhere");
    EXPECT_STREQ(records[1].ssid, "net63");
}
