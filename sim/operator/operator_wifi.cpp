/*
 * Translates one line of words into a call on the Wi-Fi manager or on the simulated network, and
 * the result into one line of text. The first word and the number of words together choose the
 * branch, and the first match returns. The manager's requests go through the qm_wlan calls, as a
 * page's would, while the radio, the access points and the hosts are changed directly on the
 * shared SimNetwork. Scan results and connection state are read afresh from the manager for each
 * answer.
 */
#include "sim/operator/operator_wifi.h"

#include "platform/qm_net.h"
#include "platform/qm_wlan.h"
#include "sim/devices/sim_network.h"

#include <sstream>
#include <vector>

namespace {

// A status of 0 is success; any other value gives the same refusal, so the number itself does not
// reach the person.
std::string answer(int status)
{
    return status == 0 ? "ok" : "error refused in this state";
}

// Leaves `on` untouched when the word is neither "on" nor "off", so the caller's branch does not
// match and the request ends as unknown.
bool on_off(const std::string& word, bool* on)
{
    if (word != "on" && word != "off")
        return false;
    *on = word == "on";
    return true;
}

std::string list()
{
    // Static, so the full-size scan table stays off the stack; each call overwrites it, and just
    // the first `count` records are read.
    static qm_wlan_ap_t records[WLAN_SCAN_MAX];
    int count = qm_wlan_get_scan_list(records);
    std::string text = "count=" + std::to_string(count) + " networks=";
    for (int i = 0; i < count; ++i)
        text += (i ? "|" : "") + sim_escape_ssid(records[i].ssid) + "," + std::to_string(records[i].signal) + "," +
                std::to_string(records[i].key_mgmt);
    return text;
}

std::string status()
{
    qm_wlan_ap_t connection;
    // `connection` is filled by this call and has no initial value, so the name and signal are
    // read only when it succeeded; otherwise they show as empty and 0.
    bool connected = qm_wlan_get_connection(&connection) == 0;
    return "state=" + std::to_string(qm_wlan_get_state()) +
           " ssid=" + (connected ? sim_escape_ssid(connection.ssid) : "") +
           " signal=" + std::to_string(connected ? qm_wlan_get_signal() : 0) +
           " lan=" + std::to_string(qm_net_is_lan_connected()) + " wan=" + std::to_string(qm_net_is_wan_connected());
}

} // namespace

std::string operator_wifi_request(const std::string& request)
{
    std::istringstream in(request);
    std::vector<std::string> words;
    // Splitting at blanks means that a network name with a space must be written with an escape,
    // such as "my\x20net", to stay one word.
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty())
        return "error wifi needs a request";
    const std::string& what = words[0];
    size_t n = words.size();
    SimNetwork& network = sim_network();
    bool on = false;
    if (what == "enable" && n == 2 && on_off(words[1], &on))
        return answer(qm_wlan_enable(on ? 1 : 0));
    if (what == "scan" && n == 1)
        return answer(qm_wlan_scan());
    if (what == "list" && n == 1)
        return list();
    if (what == "connect" && n >= 2 && n <= 4) {
        std::string ssid = sim_unescape_ssid(words[1]);
        std::string psk = n >= 3 ? words[2] : "";
        // Without a KEY the passphrase decides: "connect homenet" gives 0, "connect homenet
        // pass1234" gives 2. A fourth word overrides both.
        int key = n == 4 ? std::stoi(words[3]) : (psk.empty() ? 0 : 2);
        return answer(qm_wlan_connect(ssid.c_str(), psk.c_str(), key));
    }
    if (what == "forget" && n == 1)
        return answer(qm_wlan_forget());
    if (what == "reset" && n == 1)
        return answer(qm_wlan_reset());
    if (what == "status" && n == 1)
        return status();
    if (what == "interface" && (n == 2 || n == 3) && (words[1] == "add" || words[1] == "remove")) {
        std::string name = n == 3 ? words[2] : "wlan0";
        bool done = words[1] == "add" ? network.plug_interface(name) : network.pull_interface(name);
        return done ? "ok" : "error interface " + name + (words[1] == "add" ? " is there" : " is not there");
    }
    if (what == "ap" && (n == 6 || n == 7)) {
        SimAccessPoint ap;
        ap.ssid = sim_unescape_ssid(words[1]);
        ap.bssid = words[2];
        ap.frequency = static_cast<unsigned>(std::stoul(words[3]));
        ap.level = std::stoi(words[4]);
        // A word cannot be empty, so "-" stands for no security flags and leaves the plain
        // "[ESS]".
        ap.flags = words[5] == "-" ? "[ESS]" : words[5];
        ap.passphrase = n == 7 ? words[6] : "";
        network.set_access_point(ap);
        return "ok";
    }
    if (what == "ap-remove" && n == 2)
        return network.remove_access_point(words[1]) ? "ok" : "error no access point " + words[1];
    if (what == "level" && n == 3)
        return network.set_level(words[1], std::stoi(words[2])) ? "ok" : "error no access point " + words[1];
    if (what == "drop" && n <= 2)
        return network.drop_link(n == 2 ? std::stoi(words[1]) : 0) ? "ok" : "error not connected";
    if (what == "rejoin" && n == 2)
        return network.rejoin(words[1]) ? "ok" : "error no access point " + words[1];
    if (what == "hold" && n == 2 && on_off(words[1], &on)) {
        network.hold_joins(on);
        return "ok";
    }
    if (what == "fail-reason" && n == 2) {
        network.set_failure_reason(std::stoi(words[1]));
        return "ok";
    }
    if ((what == "gateway" || what == "host") && n == 3 && on_off(words[2], &on)) {
        if (what == "gateway")
            network.set_gateway(words[1], on);
        else
            network.set_host_answers(words[1], on);
        return "ok";
    }
    if (what == "internet" && n == 2) {
        network.wan().set_status(words[1] == "none" ? -1 : std::stoi(words[1]));
        return "ok";
    }
    // A known request with the wrong number of words also ends here: "scan now" has n = 2, fits no
    // branch and is answered as unknown.
    return "error unknown wifi request: " + what;
}
