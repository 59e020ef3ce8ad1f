/*
 * Runs the operator's text requests against the simulated Bluetooth adapter and a simulated phone,
 * and returns one line of text for each. operator_bluetooth_request splits the request into words
 * and handles the adapter itself; requests that begin with "phone" go to phone, which builds JSON,
 * has ask send it and unpacks the answer from its packets. Simulator state is kept in the shared
 * sim_bluetooth object, so a phone has to connect before it can ask.
 */
#include "sim/operator/operator_bluetooth.h"

#include "platform/json.h"
#include "platform/qm_bt.h"
#include "platform/qm_gatt.h"
#include "sim/devices/sim_bluetooth.h"
#include "sim/devices/sim_network.h"

#include <sstream>
#include <vector>

namespace {

std::string answer(bool done, const std::string& refusal = "refused in this state")
{
    return done ? "ok" : "error " + refusal;
}

// A JSON text on one line, or "" when it does not parse.
std::string one_line(const std::string& text)
{
    // Parsing and printing again removes line breaks between the JSON's tokens. The tree and the
    // printed text are separate allocations, each freed here.
    json_item_t* tree = json_parse(text.c_str());
    if (tree == nullptr)
        return "";
    char* printed = json_print_unformatted(tree);
    json_delete(tree);
    std::string line = printed != nullptr ? printed : "";
    json_free(printed);
    return line;
}

// The JSON texts of whole packets in bytes, each on one line.
std::vector<std::string> packets(const std::string& bytes)
{
    std::vector<std::string> texts;
    size_t at = 0;
    while (at + QM_GATT_HEADER_SIZE <= bytes.size()) {
        // The length is two bytes, high byte first: 0x01 and 0x02 mean 258 bytes after the header.
        size_t length = (static_cast<uint8_t>(bytes[at + 3]) << 8) | static_cast<uint8_t>(bytes[at + 4]);
        // A packet cut off at the end is left out, and the whole ones before it are still
        // returned.
        if (at + QM_GATT_HEADER_SIZE + length > bytes.size())
            break;
        texts.push_back(one_line(bytes.substr(at + QM_GATT_HEADER_SIZE, length)));
        at += QM_GATT_HEADER_SIZE + length;
    }
    return texts;
}

std::string status()
{
    char name[32] = {};
    qm_bt_get_adv_name(name);
    SimBluetooth& bluetooth = sim_bluetooth();
    return "state=" + std::to_string(qm_bt_get_state()) + " name=" + name +
           " advertising=" + std::to_string(bluetooth.advertising().on ? 1 : 0) +
           " advertised=" + bluetooth.advertised_name() + " phone=" + bluetooth.phone_address();
}

// The phone app's request, written; then its answer, read.
std::string ask(json_item_t* request)
{
    char* text = json_print_unformatted(request);
    // ask takes over the request and deletes it before any early return, so callers must not use
    // it afterwards.
    json_delete(request);
    std::string json = text != nullptr ? text : "";
    json_free(text);
    SimBluetooth& bluetooth = sim_bluetooth();
    if (bluetooth.phone_address().empty())
        return "error no phone connected";
    if (!bluetooth.phone_send_request(json))
        return "error the request went unanswered";
    std::vector<std::string> texts = packets(bluetooth.phone_read_answer());
    // Only the first packet of the answer is shown. An empty value means there was no whole packet
    // or its JSON did not parse.
    return "answer=" + (texts.empty() ? std::string() : texts[0]);
}

// The caller owns the returned object until it hands it to ask.
json_item_t* phone_request(const std::string& action)
{
    json_item_t* request = json_create_object();
    json_add_string_to_object(request, "type", "network");
    json_add_string_to_object(request, "action", action.c_str());
    return request;
}

std::string phone(const std::vector<std::string>& words)
{
    SimBluetooth& bluetooth = sim_bluetooth();
    size_t n = words.size();
    // words[0] is "phone" itself, so the counts below include it: "phone connect" with an address
    // is three words.
    const std::string what = n > 1 ? words[1] : "";
    if (what == "connect" && n == 3)
        return answer(bluetooth.phone_connect(words[2]), "the printer is not advertising or a phone is connected");
    if (what == "disconnect" && n == 2)
        return answer(bluetooth.phone_disconnect(), "no phone connected");
    if ((what == "getConfigId" || what == "getList") && n == 2)
        return ask(phone_request(what));
    if (what == "config" && n == 5) {
        json_item_t* request = phone_request("config");
        json_item_t* data = json_add_object_to_object(request, "data");
        // Words are split at blanks, so an SSID arrives in an escaped form and is restored here.
        // The password is passed on as it stands and cannot contain a blank.
        json_add_string_to_object(data, "ssid", sim_unescape_ssid(words[2]).c_str());
        json_add_string_to_object(data, "password", words[3].c_str());
        json_add_string_to_object(data, "authMode", words[4].c_str());
        return ask(request);
    }
    if (what == "received" && n == 2) {
        std::string text;
        for (const std::string& report : packets(bluetooth.phone_indicated_bytes()))
            text += (text.empty() ? "" : "|") + report;
        return "reports=" + text;
    }
    return "error unknown phone request: " + what;
}

} // namespace

std::string operator_bluetooth_request(const std::string& request)
{
    // Any run of blanks separates words, so a word is never empty.
    std::istringstream in(request);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty())
        return "error bluetooth needs a request";
    const std::string& what = words[0];
    size_t n = words.size();
    SimBluetooth& bluetooth = sim_bluetooth();
    if (what == "enable" && n == 2 && (words[1] == "on" || words[1] == "off"))
        return answer(qm_bt_enable(words[1] == "on" ? 1 : 0) == 0);
    if (what == "status" && n == 1)
        return status();
    if (what == "adapter" && (n == 2 || n == 3) && (words[1] == "plug" || words[1] == "pull")) {
        std::string name = n == 3 ? words[2] : "hci0";
        bool plug = words[1] == "plug";
        bool done = plug ? bluetooth.plug_adapter(name) : bluetooth.pull_adapter(name);
        // The refusal names the state that stood in the way: plugging in an adapter is refused
        // with "is there", pulling one with "is not there".
        return answer(done, "adapter " + name + (plug ? " is there" : " is not there"));
    }
    if (what == "address" && n == 2) {
        // A lone "-" stands for the empty address, which could not be written as a word.
        bluetooth.set_address(words[1] == "-" ? "" : words[1]);
        return "ok";
    }
    if (what == "phone")
        return phone(words);
    return "error unknown bluetooth request: " + what;
}
