/*
 * Exercises the Bluetooth provisioning service from the phone's side, with a simulated Bluetooth
 * library and simulated Wi-Fi in place of hardware. The plain tests check the packet arithmetic
 * alone: recognising a header, packing a text behind one and sizing each read. The fixture tests
 * start the service, connect a phone, write JSON requests in pieces and read the answers back,
 * then parse them and compare keys, codes and texts. An accepted network ends in a recording
 * callback, whose list is shared by the tests under a mutex and emptied before each one. The
 * service has to advertise before a phone can connect, and a phone has to be connected before
 * requests or reports can pass.
 */
#include "platform/qm_gatt.h"

#include "sim/devices/sim_bluetooth.h"
#include "tests/support/json_text.h"
#include "tests/support/simulated_wifi.h"

#include <cstring>
#include <mutex>

namespace {

constexpr const char* PHONE = "11:22:33:44:55:66";
constexpr const char* NAME = "BX-AABBCCDDEEFF";

// Takes ints so that a table can mix byte values above 127, zeros and character literals without
// casts. The result carries its own length, so zero bytes inside it count.
std::string bytes_of(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

// What the Wi-Fi page was handed.
std::mutex page_mutex;
// Guarded by page_mutex: the callback, the fixture's set-up and pages() each take the lock before
// touching it.
std::vector<std::string> page_requests;
void record_page_request(const char* ssid, const char* password, int key_mgmt)
{
    std::lock_guard<std::mutex> lock(page_mutex);
    // One text per call, joined by single spaces, so an empty password shows as two spaces in a
    // row: "Cafe", "" and 0 give "Cafe  0". Neither pointer may be null here.
    page_requests.push_back(std::string(ssid) + " " + password + " " + std::to_string(key_mgmt));
}

// The keys of an object, in order.
std::vector<std::string> gatt_keys_of(const json_item_t* object)
{
    std::vector<std::string> keys;
    // A null object yields an empty list, so a failed lookup shows up as a key mismatch instead of
    // a crash.
    for (const json_item_t* item = object != nullptr ? object->child : nullptr; item != nullptr; item = item->next)
        keys.push_back(item->key);
    return keys;
}

std::string text_of(const json_item_t* object, const char* key)
{
    const char* text = json_get_string(json_get_object_item_case_sensitive(object, key));
    // The marker keeps a missing text apart from an empty one; the "data" of a config answer is
    // expected to be present and empty.
    return text != nullptr ? text : "<none>";
}

double number_of(const json_item_t* object, const char* key)
{
    return json_get_number(json_get_object_item_case_sensitive(object, key));
}

class Provisioning : public SimulatedWifi {
protected:
    void SetUp() override
    {
        // The base comes up first, then whatever could outlive a test is wiped: the simulated
        // library's state, the stored config id and the recorded page requests. The callback is
        // installed before any test can start the service.
        SimulatedWifi::SetUp();
        sim_bluetooth().reset();
        qm_gatt_clear_config_id();
        qm_gatt_set_wifi_connect(record_page_request);
        std::lock_guard<std::mutex> lock(page_mutex);
        page_requests.clear();
    }

    void TearDown() override
    {
        // The service goes down while the simulated library is still as the test left it; only
        // then are the callback and the library's state removed, and the base goes last. This also
        // runs after a test whose init failed or which already shut the service down, so
        // qm_gatt_deinit must bear both.
        qm_gatt_deinit();
        qm_gatt_set_wifi_connect(nullptr);
        sim_bluetooth().reset();
        SimulatedWifi::TearDown();
    }

    // The service up and advertising, and a phone connected to it.
    void start_with_phone()
    {
        // Advertising has to be on, or the phone is refused. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_EQ(qm_gatt_init(1, NAME), 0);
        ASSERT_TRUE(sim_bluetooth().phone_connect(PHONE));
    }

    // The characteristic and its descriptor share this UUID; passing true as a second argument to
    // handle_of selects the descriptor instead.
    static int provision_handle() { return sim_bluetooth().handle_of(QM_GATT_PROVISION_UUID); }

    // The request written, the answer read and parsed; its packet's header
    // must announce the text that follows it.
    JsonTree ask(const std::string& json)
    {
        // A failed write is recorded but does not stop the call, since a function that returns a
        // value cannot use ASSERT. Callers therefore check the returned tree for null before
        // looking into it.
        EXPECT_TRUE(sim_bluetooth().phone_send_request(json));
        return parse_packet(sim_bluetooth().phone_read_answer());
    }
    static JsonTree parse_packet(const std::string& packet)
    {
        // Covers the empty string that stands for no answer as well as a packet cut off inside its
        // header.
        if (packet.size() < QM_GATT_HEADER_SIZE)
            return nullptr;
        // The length is big-endian in bytes 3 and 4: 0x01 0x24 is 1 * 256 + 36 = 292. Without the
        // casts a byte above 127 would be sign-extended where char is signed and spoil the sum.
        size_t length = (static_cast<uint8_t>(packet[3]) << 8) | static_cast<uint8_t>(packet[4]);
        EXPECT_EQ(packet.substr(0, 3), bytes_of({0x14, 0, 8}));
        EXPECT_EQ(packet.substr(5, 3), bytes_of({0x10, 0, 0}));
        EXPECT_EQ(length, packet.size() - QM_GATT_HEADER_SIZE);
        return json_tree(packet.substr(QM_GATT_HEADER_SIZE));
    }

    static std::string config_request(const std::string& ssid, const std::string& password, const std::string& auth)
    {
        // The values are pasted in without escaping, so a quote or backslash in one of them would
        // break the JSON.
        return "{\"type\":\"network\",\"action\":\"config\",\"data\":{\"ssid\":\"" + ssid + "\",\"password\":\"" +
               password + "\",\"authMode\":\"" + auth + "\"}}";
    }

    // Returns a copy made under the lock, so a test can compare it while the callback is free to
    // add more.
    std::vector<std::string> pages()
    {
        std::lock_guard<std::mutex> lock(page_mutex);
        return page_requests;
    }
};

} // namespace

TEST(GattPacket, HeaderPacketsAreToldFromContinuations)
{
    // The length field decides at its limit: 0x08 0x00 is 2048 and still a header, 0x08 0x01 is
    // 2049 and not. In the first byte the high four bits are the version and the low four the
    // type, so 0x16 is version 1, type 6. The second row shows that text may follow the eight
    // header bytes, and the last that fewer than eight are not enough.
    const struct {
        std::string bytes;
        bool header;
    } cases[] = {
        {bytes_of({0x14, 0, 8, 0x01, 0x2C, 0x10, 0, 0}), true},
        {bytes_of({0x10, 0, 8, 0x08, 0x00, 0x10, 0, 0, '{'}), true},  // 2048 bytes announced
        {bytes_of({0x16, 0, 8, 0, 10, 0x10, 0, 0}), true},            // type 6
        {bytes_of({0x14, 0, 8, 0x08, 0x01, 0x10, 0, 0}), false},      // 2049 bytes announced
        {bytes_of({0x17, 0, 8, 0, 10, 0x10, 0, 0}), false},           // type 7
        {bytes_of({0x24, 0, 8, 0, 10, 0x10, 0, 0}), false},           // version 2
        {bytes_of({0x14, 0, 8, 0, 10, 0x10, 1, 0}), false},
        {bytes_of({0x14, 0, 8, 0, 10, 0x10, 0, 1}), false},
        {bytes_of({0x14, 0, 8, 0, 10, 0x10, 0}), false},  // seven bytes
    };
    // The size goes along separately because the packets contain zero bytes, at which a C string
    // would end.
    for (const auto& c : cases)
        EXPECT_EQ(qm_gatt_is_header(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.header)
            << testing::PrintToString(c.bytes);
}

TEST(GattPacket, PacksBehindASendingHeaderWithinItsLimits)
{
    // The extra byte gives the over-long text below exactly the room it needs, so its refusal can
    // only come from the length limit and not from a full buffer.
    static uint8_t out[QM_GATT_HEADER_SIZE + QM_GATT_JSON_MAX + 1];
    std::string json(292, 'x');
    // 8 header bytes and 292 of text make 300; 292 is 0x0124, hence the 0x01 and 0x24 in the
    // header.
    ASSERT_EQ(qm_gatt_pack(json.c_str(), out, sizeof out), 300u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), bytes_of({0x14, 0x00, 0x08, 0x01, 0x24, 0x10, 0x00, 0x00}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 8, 292), json);

    std::string longest(QM_GATT_JSON_MAX, 'x');
    EXPECT_EQ(qm_gatt_pack(longest.c_str(), out, sizeof out), QM_GATT_HEADER_SIZE + QM_GATT_JSON_MAX);
    // 0x10 0x00 announces 4096, twice the 2048 that a received header may announce: the two
    // directions have different limits.
    EXPECT_EQ(out[3], 0x10);
    EXPECT_EQ(out[4], 0x00);
    std::string too_long(QM_GATT_JSON_MAX + 1, 'x');
    EXPECT_EQ(qm_gatt_pack(too_long.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(qm_gatt_pack("", out, sizeof out), 0u);
    // Two characters behind eight header bytes need ten, so a buffer of nine is one short and the
    // result is 0.
    EXPECT_EQ(qm_gatt_pack("{}", out, 9), 0u);
}

TEST(GattPacket, EveryReadPieceStaysWithinWhatRemains)
{
    // The expected piece is the smallest of 20, total - read and 600 - offset, and never below 0.
    // For {700, 5, 585} that is min(20, 695, 15) = 15, and for {3, 0, 595} it is min(20, 3, 5) =
    // 3. The row with 40 read out of 30 guards the unsigned subtraction, which would otherwise
    // wrap to a huge length.
    const struct {
        size_t total, read;
        int offset;
        size_t piece;
    } cases[] = {
        {700, 0, 0, 20},   {30, 20, 20, 10},  {30, 30, 30, 0},   {30, 40, 0, 0},
        {700, 580, 580, 20}, {700, 580, 590, 10}, {700, 599, 599, 1}, {700, 5, 585, 15},
        // Beyond offset 600 nothing more: never a negative length.
        {700, 600, 600, 0}, {700, 601, 601, 0}, {5000, 0, 1000, 0}, {5000, 0, 65535, 0},
        {3, 0, 595, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm_gatt_piece_length(c.total, c.read, c.offset), c.piece)
            << c.total << " " << c.read << " " << c.offset;
}

TEST_F(Provisioning, CreatesItsServiceAndAdvertisesTheName)
{
    ASSERT_EQ(qm_gatt_init(1, NAME), 0);
    ASSERT_TRUE(sim_bluetooth().service_started());
    std::vector<SimGattAttribute> attributes = sim_bluetooth().attributes();
    // Must be an ASSERT: the loop below indexes the five expected rows by the number of attributes
    // found. The order matters too, with the descriptor straight after the characteristic it
    // belongs to.
    ASSERT_EQ(attributes.size(), 5u);
    const struct {
        const char* uuid;
        bool descriptor;
        int properties;
        int permissions;
    } expected[] = {
        {QM_GATT_SERVICE_UUID, false, 0, 0},     {QM_GATT_REPORT_UUID, false, 0x20, 1},
        {QM_GATT_PROVISION_UUID, false, 0x0A, 3}, {QM_GATT_PROVISION_UUID, true, 0, 1},
        {QM_GATT_DEVICE_NAME_UUID, false, 0x02, 1},
    };
    for (size_t i = 0; i < attributes.size(); ++i) {
        EXPECT_EQ(attributes[i].uuid, expected[i].uuid) << i;
        EXPECT_EQ(attributes[i].descriptor, expected[i].descriptor) << i;
        EXPECT_EQ(attributes[i].properties, expected[i].properties) << i;
        EXPECT_EQ(attributes[i].permissions, expected[i].permissions) << i;
    }
    EXPECT_TRUE(logged("add service handle is 1 of number_hanle: 10"));

    SimAdvertising advertising = sim_bluetooth().advertising();
    ASSERT_TRUE(advertising.parameters_set);
    EXPECT_EQ(advertising.parameters.min_interval, 32);
    EXPECT_EQ(advertising.parameters.max_interval, 480);
    EXPECT_EQ(advertising.parameters.adv_type, 0);
    EXPECT_EQ(advertising.parameters.own_addr_type, 1);
    EXPECT_EQ(advertising.parameters.chan_map, 7);
    EXPECT_EQ(advertising.parameters.filter, 0);
    EXPECT_TRUE(advertising.random_address);
    EXPECT_TRUE(advertising.on);
    std::string data(advertising.data.begin(), advertising.data.end());
    // Three bytes of flags, then the name field: its length 0x10 is 16, the type byte 0x09 plus
    // the 15 characters of NAME.
    EXPECT_EQ(data, bytes_of({0x02, 0x01, 0x1A, 0x10, 0x09}) + NAME);
    EXPECT_EQ(sim_bluetooth().advertised_name(), NAME);

    // Off and on again under a name longer than the data hold: cut at 26.
    ASSERT_EQ(qm_gatt_set_advertising(0, nullptr), 0);
    EXPECT_FALSE(sim_bluetooth().advertising().on);
    ASSERT_EQ(qm_gatt_set_advertising(1, "BX-0123456789ABCDEF0123456789"), 0);
    advertising = sim_bluetooth().advertising();
    EXPECT_TRUE(advertising.on);
    // 31 bytes is all that legacy advertising data can hold: 3 for the flags, 2 for the name's
    // length and type, and 26 characters. The name passed in has 29, so the last three are
    // dropped, and the length byte becomes 26 + 1 = 27.
    ASSERT_EQ(advertising.data.size(), 31u);
    EXPECT_EQ(advertising.data[3], 27);
    EXPECT_EQ(sim_bluetooth().advertised_name(), "BX-0123456789ABCDEF0123456");
}

TEST_F(Provisioning, StartedWithoutAdvertisingStaysSilent)
{
    ASSERT_EQ(qm_gatt_init(0, NAME), 0);
    EXPECT_FALSE(sim_bluetooth().advertising().on);
    // The simulated phone can only connect to a device that advertises, which is why the other
    // tests start the service with 1.
    EXPECT_FALSE(sim_bluetooth().phone_connect(PHONE));
}

TEST_F(Provisioning, FixedReadsAndAPhoneThatComesAndGoes)
{
    start_with_phone();
    // Connecting ends the advertising and disconnecting resumes it, so that the same phone can
    // come back at the end of this test.
    EXPECT_FALSE(sim_bluetooth().advertising().on);
    EXPECT_TRUE(wait_logged(std::string("gatt server connected to device: ") + PHONE + "."));

    // With nothing to hand out, a read gives one zero byte, not an empty value. It is built by
    // count and character because a "\0" literal would turn into an empty string.
    const struct {
        int handle;
        std::string value;
    } reads[] = {
        {sim_bluetooth().handle_of(QM_GATT_DEVICE_NAME_UUID), "TQPELK"},
        {sim_bluetooth().handle_of(QM_GATT_PROVISION_UUID, true), "BXCONFIGRW"},
        {provision_handle(), std::string(1, '\0')},  // no answer yet
        {sim_bluetooth().handle_of(QM_GATT_REPORT_UUID), std::string(1, '\0')},
    };
    for (const auto& read : reads) {
        std::string value;
        ASSERT_TRUE(sim_bluetooth().phone_read(read.handle, 0, &value)) << read.handle;
        EXPECT_EQ(value, read.value) << read.handle;
    }
    // A descriptor write is answered when it asks to be.
    ASSERT_TRUE(sim_bluetooth().phone_write(sim_bluetooth().handle_of(QM_GATT_PROVISION_UUID, true), "\x01\x00"));
    EXPECT_TRUE(logged("send write response success!"));

    ASSERT_TRUE(sim_bluetooth().phone_disconnect());
    EXPECT_TRUE(logged(std::string("gatt server disconnected to device: ") + PHONE + "."));
    EXPECT_TRUE(sim_bluetooth().advertising().on);
    EXPECT_TRUE(sim_bluetooth().phone_connect(PHONE));
}

TEST_F(Provisioning, ARequestOfThreeHundredBytesCompletesWithItsFifteenthWrite)
{
    start_with_phone();
    std::string json = "{\"type\":\"network\",\"action\":\"getConfigId\",\"pad\":\"\"}";
    // The filler goes in before the closing quote and brace. The request is 50 characters long
    // without it, so 242 are added to reach 292, and with the header the packet is 300 bytes,
    // exactly 15 writes of 20. The run of p also serves below to show whether the request's text
    // reached the log.
    json.insert(json.size() - 2, 292 - json.size(), 'p');
    std::string packet = sim_ble_packet(json);
    ASSERT_EQ(packet.size(), 300u);
    for (int piece = 0; piece < 15; ++piece) {
        // Checked before each write, so the last pass looks after 14 pieces, or 280 bytes, and the
        // request must still be waiting for the rest.
        EXPECT_FALSE(logged("bx_msg_recv_pack.action")) << piece;
        // Every piece is answered, complete or not.
        ASSERT_TRUE(sim_bluetooth().phone_write(provision_handle(), packet.substr(piece * 20, 20))) << piece;
    }
    EXPECT_TRUE(logged("bx_msg_recv_pack.type:network"));
    EXPECT_TRUE(logged("bx_msg_recv_pack.action:getConfigId"));
    EXPECT_EQ(count_logged("bx_msg_recv_pack.action"), 1);

    JsonTree answer = parse_packet(sim_bluetooth().phone_read_answer());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(gatt_keys_of(answer.get()),
              (std::vector<std::string>{"type", "action", "msgid", "state", "msg", "timestamp", "code", "data"}));
    EXPECT_EQ(text_of(answer.get(), "action"), "getConfigId");
    EXPECT_EQ(number_of(answer.get(), "code"), 200);
    std::string id = text_of(json_get_object_item_case_sensitive(answer.get(), "data"), "config_id");
    EXPECT_EQ(id.size(), 36u);
    char kept[65] = {};
    ASSERT_EQ(qm_gatt_get_config_id(kept), 0);
    // The id handed to the phone must be the one the service stores, and it must not double as the
    // answer's message id.
    EXPECT_EQ(id, kept);
    EXPECT_NE(id, text_of(answer.get(), "msgid"));
    // The text of a request is never logged.
    EXPECT_FALSE(logged("ppppp"));

    qm_gatt_clear_config_id();
    char none[65] = {};
    EXPECT_EQ(qm_gatt_get_config_id(none), -1);
    EXPECT_EQ(qm_gatt_get_config_id(nullptr), -1);
}

TEST_F(Provisioning, AHeaderAnnouncingMoreThanAllowedContinuesTheRequest)
{
    // 2048 announced: a new request, which clears the answer being read;
    // 2049: a piece of the request under way, so the answer reads on.
    const struct {
        int high, low;
        bool continues;
    } cases[] = {{0x08, 0x00, false}, {0x08, 0x01, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.continues ? "2049" : "2048");
        sim_bluetooth().reset();
        start_with_phone();
        ASSERT_TRUE(sim_bluetooth().phone_send_request("{\"type\":\"network\",\"action\":\"getConfigId\"}"));
        std::string first;
        ASSERT_TRUE(sim_bluetooth().phone_read(provision_handle(), 0, &first));
        // Only the first 20 bytes are taken, so the answer is still partly unread when the next
        // write arrives; that is what lets the two cases differ.
        ASSERT_EQ(first.size(), 20u);
        ASSERT_TRUE(sim_bluetooth().phone_write(provision_handle(),
                                                bytes_of({0x14, 0, 8, c.high, c.low, 0x10, 0, 0}) + "{\"a\""));
        std::string rest;
        std::string piece;
        // Each read asks at the offset reached so far. The loop ends on a failed read, on an empty
        // piece past the answer's end, or on the lone zero byte that means there is no answer,
        // which is what a cleared answer gives at once.
        while (sim_bluetooth().phone_read(provision_handle(), static_cast<int>(first.size() + rest.size()), &piece) &&
               !piece.empty() && piece != std::string(1, '\0'))
            rest += piece;
        if (c.continues) {
            // parse_packet compares the announced length with the bytes collected, so a piece lost
            // or repeated around the interrupting write would show here.
            JsonTree answer = parse_packet(first + rest);
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(text_of(answer.get(), "action"), "getConfigId");
        } else {
            EXPECT_EQ(rest, "");
        }
        // Taken down inside the loop because the next case resets the library and calls
        // qm_gatt_init again.
        qm_gatt_deinit();
    }
}

TEST_F(Provisioning, ANetworkIsAcceptedOnlyWhenTheWifiRulesTakeIt)
{
    // The number at the end of the page text is the key management value: 2 for WPA2PSK, 1 for
    // WPAPSK, 0 for NONE. An open network passes with an empty password, but the last row leaves
    // the password out altogether and is refused even with NONE. The page texts spell out
    // PASSPHRASE, so they have to change along with it.
    const struct {
        std::string request;
        const char* action;
        int code;
        const char* page;  // what the Wi-Fi page was handed, "" nothing
    } cases[] = {
        {config_request("HomeNet", PASSPHRASE, "WPA2PSK"), "config", 200, "HomeNet s3cret-pass-49 2"},
        {config_request("HomeNet", PASSPHRASE, "WPAPSK"), "config", 200, "HomeNet s3cret-pass-49 1"},
        {config_request("Cafe", "", "NONE"), "config", 200, "Cafe  0"},
        {config_request("HomeNet", PASSPHRASE, "WPAEAP"), "errReport", 11101, ""},
        {config_request("HomeNet", "short", "WPA2PSK"), "errReport", 11101, ""},
        {config_request("HomeNet", PASSPHRASE, "WEP"), "errReport", 11101, ""},
        {config_request("", PASSPHRASE, "WPA2PSK"), "errReport", 11101, ""},
        // No pass phrase of a saved network to fall back on.
        {config_request("HomeNet", "", "WPA2PSK"), "errReport", 11101, ""},
        {"{\"type\":\"network\",\"action\":\"config\",\"data\":{\"ssid\":\"HomeNet\",\"authMode\":\"NONE\"}}",
         "errReport", 11101, ""},
    };
    start_with_phone();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Each phone starts afresh: an earlier acceptance does not count.
        ASSERT_TRUE(sim_bluetooth().phone_disconnect());
        ASSERT_TRUE(sim_bluetooth().phone_connect(PHONE));
        // The recorded list grows over the whole test, so each case is judged by what it adds: one
        // entry when accepted, none when refused.
        size_t before = pages().size();
        JsonTree answer = ask(c.request);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(gatt_keys_of(answer.get()),
                  (std::vector<std::string>{"type", "action", "msgid", "state", "msg", "timestamp", "code", "data"}));
        EXPECT_EQ(text_of(answer.get(), "type"), "network");
        EXPECT_EQ(text_of(answer.get(), "action"), c.action);
        EXPECT_EQ(text_of(answer.get(), "state"), "done");
        EXPECT_EQ(number_of(answer.get(), "code"), c.code);
        EXPECT_EQ(text_of(answer.get(), "data"), "");
        std::vector<std::string> handed = pages();
        if (c.page[0] != '\0') {
            ASSERT_EQ(handed.size(), before + 1);
            EXPECT_EQ(handed.back(), c.page);
        } else {
            EXPECT_EQ(handed.size(), before);
        }
    }
    EXPECT_TRUE(logged("recv data error!"));
    EXPECT_TRUE(logged("蓝牙下发ssid:HomeNet"));
    EXPECT_TRUE(logged("蓝牙下发authMode:WPAEAP"));
}

TEST_F(Provisioning, AMalformedConfigAfterAnAcceptedOneIsRefused)
{
    // On one phone connection: each malformed request follows an accepted
    // one, and must not be answered with that one's acceptance.
    const std::string config_head = "{\"type\":\"network\",\"action\":\"config\",";
    // Each row breaks one thing: a field missing, a value of the wrong JSON type, or a different
    // "type". The numeric authMode is 2, the very value the page receives for WPA2PSK, and is
    // refused all the same because it is not a text.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"no password", config_head + "\"data\":{\"ssid\":\"HomeNet\",\"authMode\":\"WPA2PSK\"}}"},
        {"data a text", config_head + "\"data\":\"HomeNet\"}"},
        {"data an array", config_head + "\"data\":[\"HomeNet\",\"s3cret-pass-49\",\"WPA2PSK\"]}"},
        {"no data", config_head + "\"msg\":\"\"}"},
        {"authMode a number",
         config_head + "\"data\":{\"ssid\":\"HomeNet\",\"password\":\"s3cret-pass-49\",\"authMode\":2}}"},
        {"ssid a number",
         config_head + "\"data\":{\"ssid\":7,\"password\":\"s3cret-pass-49\",\"authMode\":\"WPA2PSK\"}}"},
        {"password null",
         config_head + "\"data\":{\"ssid\":\"HomeNet\",\"password\":null,\"authMode\":\"WPA2PSK\"}}"},
        {"another type",
         "{\"type\":\"device\",\"action\":\"config\",\"data\":{\"ssid\":\"HomeNet\",\"password\":"
         "\"s3cret-pass-49\",\"authMode\":\"WPA2PSK\"}}"},
    };
    start_with_phone();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent again before every malformed request, on the same connection, so that a fresh
        // acceptance is there to be mistaken for the new answer. The count is taken after it,
        // which leaves the accepted hand-over out of the comparison.
        JsonTree accepted = ask(config_request("HomeNet", PASSPHRASE, "WPA2PSK"));
        ASSERT_NE(accepted, nullptr);
        ASSERT_EQ(number_of(accepted.get(), "code"), 200);
        size_t before = pages().size();
        JsonTree answer = ask(c.request);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(text_of(answer.get(), "action"), "errReport");
        EXPECT_EQ(number_of(answer.get(), "code"), 11101);
        EXPECT_EQ(pages().size(), before);
    }
}

TEST_F(Provisioning, BrokenOrUnknownRequestsAreNotAnswered)
{
    start_with_phone();
    // In turn: text cut off in the middle, an action that is not known, a request without a type,
    // and valid JSON that is not an object. The writes themselves succeed; it is the answer that
    // stays empty, unlike a bad config, which gets an error report.
    for (const std::string& request : {std::string("{\"type\":\"network\",\"action\":"),
                                       std::string("{\"type\":\"network\",\"action\":\"reboot\"}"),
                                       std::string("{\"action\":\"getList\"}"), std::string("[1,2,3]")}) {
        ASSERT_TRUE(sim_bluetooth().phone_send_request(request)) << request;
        EXPECT_EQ(sim_bluetooth().phone_read_answer(), "") << request;
    }
}

TEST_F(Provisioning, TheListHoldsTheTenStrongestWithTheConnectionFirst)
{
    // Twelve networks; the one joined is among the weakest.
    for (int i = 0; i < 12; ++i) {
        char bssid[18];
        std::snprintf(bssid, sizeof bssid, "aa:bb:cc:00:00:%02x", i);
        // Levels fall by 3 for each network, from -56 for net0 to -89 for net11. The joined net10
        // has -86 and ranks eleventh, so by strength alone it would miss a list of ten. Even
        // numbers are put on 2437 and odd ones on 5180.
        add_access_point("net" + std::to_string(i), bssid, -56 - 3 * i, PASSPHRASE, i % 2 ? 5180 : 2437);
    }
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
    // The scan has to be over before joining and before asking for the list, or there would be no
    // networks to choose from.
    ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_SCAN_DONE));
    connect("net10");

    start_with_phone();
    JsonTree answer = ask("{\"type\":\"network\",\"action\":\"getList\"}");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(gatt_keys_of(answer.get()),
              (std::vector<std::string>{"type", "action", "msgid", "state", "timestamp", "code", "msg", "data"}));
    EXPECT_EQ(number_of(answer.get(), "code"), 200);
    const json_item_t* ssids =
        json_get_object_item_case_sensitive(json_get_object_item_case_sensitive(answer.get(), "data"), "ssids");
    ASSERT_EQ(json_get_array_size(ssids), 10);
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i)
        names.push_back(text_of(json_get_array_item(ssids, i), "ssid"));
    // net10 takes the first place although it is weak, which leaves nine for the strongest others,
    // net0 to net8. net9 drops out even though it is stronger than net10.
    EXPECT_EQ(names, (std::vector<std::string>{"net10", "net0", "net1", "net2", "net3", "net4", "net5", "net6",
                                               "net7", "net8"}));
    const json_item_t* second = json_get_array_item(ssids, 1);
    EXPECT_EQ(gatt_keys_of(second), (std::vector<std::string>{"ssid", "bssid", "signalStrength", "frequency", "authMode"}));
    EXPECT_EQ(text_of(second, "bssid"), "aa:bb:cc:00:00:00");
    // The access point was set up at -56, so the answer carries a converted strength and not the
    // raw level.
    EXPECT_EQ(number_of(second, "signalStrength"), 97);
    EXPECT_EQ(number_of(second, "frequency"), 2437);
    EXPECT_EQ(text_of(second, "authMode"), "WPA2PSK");
    EXPECT_EQ(number_of(json_get_array_item(ssids, 2), "frequency"), 5180);
}

TEST_F(Provisioning, ReadsPastTheEndOrBeyondOffsetSixHundredAreEmpty)
{
    // Ten entries with names of 28 characters each make the answer longer than 600 bytes, which
    // the full-sized reads below depend on.
    for (int i = 0; i < 10; ++i)
        add_access_point("a-rather-long-network-name-" + std::to_string(i), "aa:bb:cc:00:01:0" + std::to_string(i),
                         -50 - i);
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wlan_event_seen(QM_WLAN_EVENT_SCAN_DONE));
    start_with_phone();
    ASSERT_TRUE(sim_bluetooth().phone_send_request("{\"type\":\"network\",\"action\":\"getList\"}"));

    // Read as the phone does up to offset 580, then at offsets beyond 600.
    std::string read;
    std::string piece;
    // Thirty full pieces at offsets 0 to 580. The one at 580 is the last that can be full, since
    // 600 - 580 is just 20.
    while (read.size() < 600) {
        ASSERT_TRUE(sim_bluetooth().phone_read(provision_handle(), static_cast<int>(read.size()), &piece));
        ASSERT_EQ(piece.size(), 20u);
        read += piece;
    }
    // These reads succeed with an empty value and must not use up any of the answer, or the packet
    // put together below would have a gap.
    for (int offset : {601, 700, 1000, 4000, 65535}) {
        ASSERT_TRUE(sim_bluetooth().phone_read(provision_handle(), offset, &piece)) << offset;
        EXPECT_EQ(piece, "") << offset;
    }
    // The rest of the answer is still there for the app's reads at offset
    // 0; past its end every read is empty.
    for (int reads = 0; reads < 400; ++reads) {
        ASSERT_TRUE(sim_bluetooth().phone_read(provision_handle(), 0, &piece));
        if (piece.empty())
            break;
        read += piece;
    }
    JsonTree answer = parse_packet(read);
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(sim_bluetooth().phone_read(provision_handle(), 0, &piece));
    EXPECT_EQ(piece, "");
}

TEST_F(Provisioning, ReportsGoOutAsIndicationsOfTwentyBytes)
{
    EXPECT_EQ(qm_gatt_init(1, NAME), 0);
    // Nobody to indicate to.
    EXPECT_EQ(qm_gatt_send_success_report(), -1);
    ASSERT_TRUE(sim_bluetooth().phone_connect(PHONE));

    const struct {
        int (*send)();
        const char* action;
        int code;
    } cases[] = {{qm_gatt_send_success_report, "sucReport", 200}, {qm_gatt_send_error_report, "errReport", 11101}};
    for (const auto& c : cases) {
        // Dropped before each report, so that the collected bytes hold one packet and match the
        // length its header announces.
        sim_bluetooth().phone_clear_indications();
        ASSERT_EQ(c.send(), 0);
        std::vector<std::string> pieces = sim_bluetooth().phone_indications();
        ASSERT_GE(pieces.size(), 2u);
        // Written as i + 1 < size because size - 1 would wrap for an empty list. The last piece is
        // left out here, as it may be shorter.
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_EQ(pieces[i].size(), 20u) << i;
        EXPECT_LT(pieces.back().size(), 20u);
        JsonTree report = parse_packet(sim_bluetooth().phone_indicated_bytes());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(gatt_keys_of(report.get()),
                  (std::vector<std::string>{"type", "action", "msgid", "state", "msg", "timestamp", "code", "data"}));
        EXPECT_EQ(text_of(report.get(), "action"), c.action);
        EXPECT_EQ(number_of(report.get(), "code"), c.code);
        // The bound tells milliseconds from seconds: current time in seconds since 1970 has ten
        // digits and would fail, in milliseconds it has thirteen. Such a value does not fit in 32
        // bits, so the 64-bit field is read.
        EXPECT_GT(json_get_object_item_case_sensitive(report.get(), "timestamp")->value_int64, 1000000000000LL);
    }
    EXPECT_TRUE(logged("gatt_send_connect_succ_notify->buf:"));
}

TEST_F(Provisioning, AStackThatCannotStartIsReported)
{
    // The library is already up for someone else: its initialisation fails.
    btmg_callback_t other = {};
    // This first init has to succeed, as it is what makes the service's own attempt the second
    // one. The failure must then come back from qm_gatt_init as -1 and be logged.
    ASSERT_EQ(sim_bluetooth().init(&other), 0);
    EXPECT_EQ(qm_gatt_init(1, NAME), -1);
    EXPECT_TRUE(logged("bt manager init failed."));
}
