// Arbitrary bytes as what a phone does to the BLE provisioning service over
// the simulated Bluetooth library, one operation after another; each begins
// with a byte that says what it is:
//   0: one write of up to 20 bytes (the next byte's value mod 21 of them)
//      to the provisioning characteristic;
//   1: a request (the next two bytes give its length, the bytes after it
//      its text) packed behind its header and written in 20-byte pieces;
//   2: the answer read as the app reads it;
//   3: the phone goes and comes back.
// Invariants: the Wi-Fi page is handed a network only when the Wi-Fi rules
// take it; an answer read is one packet whose header announces the text
// behind it; an answer to "config" says 200 only when this request handed a
// network over on this connection, and "errReport" with 11101 otherwise.
#include "fuzz/fuzz_root.h"
#include "platform/device_io.h"
#include "platform/json.h"
#include "platform/qm_gatt.h"
#include "platform/qm_wlan.h"
#include "sim/devices/sim_bluetooth.h"
#include "sim/devices/sim_device_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr const char* PHONE = "11:22:33:44:55:66";
constexpr int MAX_OPERATIONS = 48;

// Networks handed to the Wi-Fi page since the last header piece (or the
// last connection).
int handed = 0;

void take_network(const char* ssid, const char* password, int key_mgmt)
{
    FUZZ_CHECK(key_mgmt >= 0 && key_mgmt <= 2, "a network handed over with key management " +
                                                    std::to_string(key_mgmt));
    FUZZ_CHECK(qm_wlan_check_config(ssid, password, key_mgmt) == 0, "a network the Wi-Fi rules refuse was handed over");
    ++handed;
}

void write_piece(int handle, const std::string& piece)
{
    if (qm_gatt_is_header(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()))
        handed = 0;
    FUZZ_CHECK(sim_bluetooth().phone_write(handle, piece), "a write went unanswered");
}

void check_answer(const std::string& packet)
{
    if (packet.empty())
        return;
    FUZZ_CHECK(packet.size() >= QM_GATT_HEADER_SIZE, "an answer shorter than its header");
    size_t length = (static_cast<uint8_t>(packet[3]) << 8) | static_cast<uint8_t>(packet[4]);
    FUZZ_CHECK(static_cast<uint8_t>(packet[0]) == 0x14 && length == packet.size() - QM_GATT_HEADER_SIZE,
               "an answer's header does not announce its text");
    json_item_t* answer = json_parse_with_length(packet.data() + QM_GATT_HEADER_SIZE, length);
    FUZZ_CHECK(answer != nullptr, "an answer that is no JSON");
    const char* action = json_get_string(json_get_object_item_case_sensitive(answer, "action"));
    double code = json_get_number(json_get_object_item_case_sensitive(answer, "code"));
    FUZZ_CHECK(action != nullptr, "an answer without action");
    if (std::strcmp(action, "config") == 0) {
        FUZZ_CHECK(code == QM_GATT_CODE_OK, "an acceptance with another code");
        FUZZ_CHECK(handed == 1, "a config answered 200 though no network was handed over");
    } else if (std::strcmp(action, "errReport") == 0) {
        FUZZ_CHECK(code == QM_GATT_CODE_REFUSED, "a refusal with another code");
        FUZZ_CHECK(handed == 0, "a network handed over was answered as refused");
    }
    json_delete(answer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        fuzz_device_root();
        set_device_io(make_sim_device_io());
        qm_gatt_set_wifi_connect(take_network);
        return true;
    }();
    (void)started;
    sim_bluetooth().reset();
    FUZZ_CHECK(qm_gatt_init(1, "BX-FUZZ") == 0, "the service did not start");
    FUZZ_CHECK(sim_bluetooth().phone_connect(PHONE), "the phone could not connect");
    handed = 0;
    const int handle = sim_bluetooth().handle_of(QM_GATT_PROVISION_UUID);
    size_t at = 0;
    for (int operation = 0; operation < MAX_OPERATIONS && at < size; ++operation) {
        switch (data[at++] % 4) {
        case 0: {
            size_t length = at < size ? data[at++] % (QM_GATT_PIECE_MAX + 1) : 0;
            length = std::min(length, size - at);
            write_piece(handle, std::string(reinterpret_cast<const char*>(data) + at, length));
            at += length;
            break;
        }
        case 1: {
            size_t length = 0;
            for (int i = 0; i < 2 && at < size; ++i)
                length = length << 8 | data[at++];
            length = std::min(length % (QM_GATT_REQUEST_MAX + 64), size - at);
            std::string packet = sim_ble_packet(std::string(reinterpret_cast<const char*>(data) + at, length));
            at += length;
            for (size_t piece = 0; piece < packet.size(); piece += QM_GATT_PIECE_MAX)
                write_piece(handle, packet.substr(piece, QM_GATT_PIECE_MAX));
            break;
        }
        case 2:
            check_answer(sim_bluetooth().phone_read_answer());
            break;
        default:
            FUZZ_CHECK(sim_bluetooth().phone_disconnect() && sim_bluetooth().phone_connect(PHONE),
                       "the phone could not come back");
            handed = 0;
            break;
        }
    }
    qm_gatt_deinit();
    return 0;
}
