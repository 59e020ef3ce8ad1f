/*
 * Runs a Bluetooth LE GATT server through which a phone asks for a config id or the scan list, or
 * hands over a Wi-Fi network. Initialisation hooks the stack's callbacks before it creates the
 * service, because those callbacks supply the handles that later reads and writes are matched
 * against. Writes collect in receive_block until the announced length is reached; the phone then
 * reads, and the first read builds answer_block from the remembered action and later reads
 * continue it. Connection reports go the other way, as indications cut from report_block. Every
 * message is JSON text behind a binary header of QM_GATT_HEADER_SIZE bytes.
 */
#include "platform/qm_gatt.h"

#include "platform/bt_library.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/qm_time.h"
#include "platform/qm_wlan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <strings.h>
#include <uuid/uuid.h>

namespace {

const char* const TAG = "qm_gatt";
constexpr size_t PACKET_MAX = QM_GATT_HEADER_SIZE + QM_GATT_JSON_MAX;
// In GATT a service takes one handle, a characteristic at least two (declaration and value) and a
// descriptor one, so create_service needs 1 + 3 * 2 + 1 = 8 of these. Raise it before adding
// characteristics that would pass 10.
constexpr int SERVICE_HANDLES = 10;
constexpr int READ_STATUS = 11;
// Offsets above the first limit get only what is left up to the second; see qm_gatt_piece_length.
constexpr int PIECE_LIMIT_FROM = 580;
constexpr int PIECE_LIMIT_END = 600;
constexpr size_t LIST_MAX = 10;

// The request being assembled from the phone's writes, and what the last
// complete one asked for.
struct ReceiveBlock {
    // Byte 0 holds the version in its high and the type in its low four bits; bytes 3 and 4 hold
    // the length of the text, high byte first. Kept because later pieces are measured against that
    // length.
    uint8_t header[QM_GATT_HEADER_SIZE];
    char text[QM_GATT_JSON_MAX];
    // Bytes stored so far, which is also where the next piece is appended.
    size_t length;
    bool handled;  // the complete request was acted on: later pieces do not repeat it
    // Longer values are cut to 31 characters, and a cut action matches none of the known ones.
    char type[32];
    char action[32];
};

// A packed answer or report and how much of it went out; a NUL follows the
// packet so that its text can be logged.
struct PacketBlock {
    uint8_t packet[PACKET_MAX + 1];
    size_t size;
    // Advances with each piece handed to the stack. For an answer, 0 also means that the next read
    // at offset 0 may build it afresh.
    size_t done;
};

// Filled by bt_manager_preinit and handed back to the library on init and deinit.
btmg_callback_t* callbacks = nullptr;
int service_handle = 0;
// A handle of 0 means that the attribute has not been added, so the read and write callbacks test
// for it before they trust a match.
int name_handle = 0;
int provision_handle = 0;
int report_handle = 0;
int descriptor_handle = 0;

// The receive and answer blocks belong to the stack's thread, the report
// block to the Bluetooth manager's task.
ReceiveBlock receive_block;
PacketBlock answer_block;
PacketBlock report_block;
// Non-zero once the network in the current request has passed the checks. A new connection, a
// disconnection and each newly completed request clear it.
std::atomic<int> wifi_connect_info_right{0};
std::atomic<qm_gatt_connect_fn> wifi_connect{nullptr};

// Guards config_id, which the stack's callbacks write while the public get and clear functions may
// run on other threads.
pthread_rwlock_t config_id_lock = PTHREAD_RWLOCK_INITIALIZER;
char config_id[65];

// The text needs room for 37 bytes: 36 characters and the NUL.
void new_uuid(char* text)
{
    uuid_t id;
    uuid_generate(id);
    uuid_unparse_lower(id, text);
}

// The fields every message begins with, in their order.
json_item_t* message(const char* action)
{
    json_item_t* root = json_create_object();
    char msgid[37];
    new_uuid(msgid);
    json_add_string_to_object(root, "type", "network");
    json_add_string_to_object(root, "action", action);
    json_add_string_to_object(root, "msgid", msgid);
    json_add_string_to_object(root, "state", "done");
    return root;
}

void add_tail(json_item_t* root, int code)
{
    json_add_string_to_object(root, "msg", "");
    json_add_int64_to_object(root, "timestamp", static_cast<int64_t>(qm_time_timestamp_ms()));
    json_add_number_to_object(root, "code", code);
}

// An unknown key is reported as "NONE". The numbers must stay in step with the table in
// auth_mode_key, which maps the other way.
const char* auth_mode_text(int key_mgmt)
{
    switch (key_mgmt) {
    case 1: return "WPAPSK";
    case 2: return "WPA2PSK";
    case 3: return "WPAEAP";
    default: return "NONE";
    }
}

// The index in the table is the key, so "WPA2PSK" gives 2. The comparison is case-sensitive, and
// an unknown text gives -1, which take_network refuses.
int auth_mode_key(const char* text)
{
    static const char* const modes[] = {"NONE", "WPAPSK", "WPA2PSK", "WPAEAP"};
    for (int key = 0; key < 4; ++key)
        if (std::strcmp(text, modes[key]) == 0)
            return key;
    return -1;
}

// Each call makes a new id and replaces the stored one. The phone still reads the id that is
// stored, because on_char_read does not rebuild an answer once its first piece is out.
json_item_t* config_id_answer()
{
    LOG_INFO(TAG, "getConfigId\n");
    char id[37];
    new_uuid(id);
    pthread_rwlock_wrlock(&config_id_lock);
    std::snprintf(config_id, sizeof config_id, "%s", id);
    pthread_rwlock_unlock(&config_id_lock);
    LOG_INFO(TAG, "gnerate_config_id:%s\n", id);
    json_item_t* root = message("getConfigId");
    add_tail(root, QM_GATT_CODE_OK);
    json_item_t* data = json_add_object_to_object(root, "data");
    json_add_string_to_object(data, "config_id", id);
    return root;
}

json_item_t* config_answer()
{
    // Loaded once so that the action and the code of one answer cannot contradict each other.
    int right = wifi_connect_info_right.load();
    LOG_INFO(TAG, "config\n");
    LOG_INFO(TAG, "wifi_connect_info_right:%d\n", right);
    json_item_t* root = message(right ? "config" : "errReport");
    add_tail(root, right ? QM_GATT_CODE_OK : QM_GATT_CODE_REFUSED);
    json_add_string_to_object(root, "data", "");
    return root;
}

json_item_t* list_answer()
{
    LOG_INFO(TAG, "getList\n");
    // Static, so the function is not reentrant; it relies on answers being built on the stack's
    // thread alone.
    static qm_wlan_ap_t records[WLAN_SCAN_MAX];
    int count = qm_wlan_get_scan_list(records);
    json_item_t* root = message("getList");
    json_add_int64_to_object(root, "timestamp", static_cast<int64_t>(qm_time_timestamp_ms()));
    json_add_number_to_object(root, "code", QM_GATT_CODE_OK);
    json_add_string_to_object(root, "msg", "");
    json_item_t* data = json_add_object_to_object(root, "data");
    json_item_t* ssids = json_add_array_to_object(data, "ssids");
    // A count of zero or less leaves "ssids" an empty array, and with 25 networks found only the
    // first 10 are listed. More entries also lengthen the text, and pack_into drops the whole
    // answer once it passes QM_GATT_JSON_MAX.
    for (int i = 0; i < count && static_cast<size_t>(i) < LIST_MAX; ++i) {
        json_item_t* entry = json_create_object();
        json_add_string_to_object(entry, "ssid", records[i].ssid);
        json_add_string_to_object(entry, "bssid", records[i].bssid);
        json_add_number_to_object(entry, "signalStrength", records[i].signal);
        json_add_number_to_object(entry, "frequency", records[i].frequency);
        json_add_string_to_object(entry, "authMode", auth_mode_text(records[i].key_mgmt));
        json_add_item_to_array(ssids, entry);
    }
    return root;
}

json_item_t* report(bool success)
{
    json_item_t* root = message(success ? "sucReport" : "errReport");
    add_tail(root, success ? QM_GATT_CODE_OK : QM_GATT_CODE_REFUSED);
    json_add_string_to_object(root, "data", "");
    return root;
}

// Prints the message into the block (the whole message is dropped when its
// text does not fit) and frees it.
bool pack_into(PacketBlock* block, json_item_t* root)
{
    // Cleared first so that every failure below leaves an empty block, which on_char_read answers
    // with a single zero byte.
    block->size = 0;
    block->done = 0;
    char* text = json_print(root);
    json_delete(root);
    if (text == nullptr)
        return false;
    block->size = qm_gatt_pack(text, block->packet, PACKET_MAX);
    // A packed size is at most PACKET_MAX, so this byte always lies inside the array, which is one
    // longer. After a failed pack the size is 0 and the first byte is cleared.
    block->packet[block->size] = 0;
    json_free(text);
    if (block->size == 0)
        return false;
    LOG_INFO(TAG, "pack buf len %d\n", static_cast<int>(block->size));
    for (size_t i = 0; i < QM_GATT_HEADER_SIZE; ++i)
        LOG_INFO(TAG, "pack header[%d]=%x\n", static_cast<int>(i), block->packet[i]);
    return true;
}

// Works from the action alone, not the type. An action that is empty or unknown leaves the block
// as it was, which is empty since the last header; that covers a request still incomplete or one
// that did not parse.
void build_answer()
{
    json_item_t* root = nullptr;
    const char* action = receive_block.action;
    if (std::strcmp(action, "getConfigId") == 0)
        root = config_id_answer();
    else if (std::strcmp(action, "config") == 0)
        root = config_answer();
    else if (std::strcmp(action, "getList") == 0)
        root = list_answer();
    if (root != nullptr)
        pack_into(&answer_block, root);
}

void send_read_response(uint32_t trans_id, int handle, const void* value, size_t length)
{
    gatt_send_read_rsp_t response;
    std::memset(&response, 0, sizeof response);
    response.trans_id = trans_id;
    response.status = READ_STATUS;
    // The field gets the handle of the attribute being read, as passed by the caller, not
    // service_handle.
    response.svc_handle = handle;
    response.value = static_cast<char*>(const_cast<void*>(value));
    response.value_len = static_cast<uint32_t>(length);
    response.auth_req = 0;
    bt_manager_gatt_send_read_response(&response);
}

bool send_write_response(uint32_t trans_id, int handle)
{
    gatt_write_rsp_t response;
    std::memset(&response, 0, sizeof response);
    response.trans_id = trans_id;
    response.attr_handle = handle;
    response.state = 0;
    return bt_manager_gatt_send_write_response(&response) == 0;
}

// A network the phone handed over: checked by the Wi-Fi rules, then given
// to the Wi-Fi page. The password goes nowhere else, the log least of all.
void take_network(json_item_t* request)
{
    json_item_t* data = json_get_object_item_case_sensitive(request, "data");
    json_item_t* ssid = json_get_object_item_case_sensitive(data, "ssid");
    json_item_t* password = json_get_object_item_case_sensitive(data, "password");
    json_item_t* auth = json_get_object_item_case_sensitive(data, "authMode");
    const char* ssid_text = json_get_string(ssid);
    const char* password_text = json_get_string(password);
    const char* auth_text = json_get_string(auth);
    // The flag needs no change here: take_piece cleared it when the request became complete, so
    // the phone reads a refusal.
    if (ssid_text == nullptr || password_text == nullptr || auth_text == nullptr) {
        LOG_INFO(TAG, "recv data error!\n");
        return;
    }
    LOG_INFO(TAG, "蓝牙下发ssid:%s\n", log_safe_text(ssid_text).c_str());
    LOG_INFO(TAG, "蓝牙下发authMode:%s\n", log_safe_text(auth_text).c_str());
    int key_mgmt = auth_mode_key(auth_text);
    if (key_mgmt < 0) {
        wifi_connect_info_right = 0;
        return;
    }
    if (qm_wlan_check_config(ssid_text, password_text, key_mgmt) != 0) {
        wifi_connect_info_right = 0;
        return;
    }
    // Set before the handler runs, so it says that the data passed the checks, not that the
    // connection succeeded. The outcome is sent separately by the success or error report.
    wifi_connect_info_right = 1;
    qm_gatt_connect_fn connect = wifi_connect.load();
    // The handler must copy any text it wants to keep, because on_char_write deletes the request
    // after this returns. It also runs before the write is answered, so a slow handler delays the
    // response.
    if (connect != nullptr)
        connect(ssid_text, password_text, key_mgmt);
}

// What every write does: adds the piece to the request under way and, when
// the piece completed it, remembers its type and action and gives the parsed
// request (null otherwise). A complete request is acted on once: pieces
// that follow it until the next header add to its text and nothing more.
json_item_t* take_piece(const gatt_char_write_req_t* req)
{
    // Keeps the length between 0 and one less than the value buffer, whatever the stack reports.
    int length = std::max(0, std::min(req->value_len, GATT_WRITE_VALUE_MAX - 1));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(req->value);
    // A later piece of JSON is not taken for a header: a header starts with a byte from 0x10 to
    // 0x16, control characters that JSON text does not hold unescaped.
    if (qm_gatt_is_header(bytes, static_cast<size_t>(length))) {
        LOG_INFO(TAG, "ver:%d type:%d len:%d\n", bytes[0] >> 4, bytes[0] & 0x0F, (bytes[3] << 8) | bytes[4]);
        // A new header drops a half-received request together with the old type, action and
        // handled mark. Emptying the answer block as well makes the next read build a new answer
        // instead of continuing the old one.
        std::memset(&receive_block, 0, sizeof receive_block);
        answer_block.size = 0;
        answer_block.done = 0;
        std::memcpy(receive_block.header, bytes, QM_GATT_HEADER_SIZE);
        size_t body = static_cast<size_t>(length) - QM_GATT_HEADER_SIZE;
        std::memcpy(receive_block.text, bytes + QM_GATT_HEADER_SIZE, body);
        receive_block.length = body;
    } else {
        // One byte stays reserved for the NUL; what does not fit is dropped.
        size_t room = sizeof receive_block.text - 1 - receive_block.length;
        size_t taken = std::min(room, static_cast<size_t>(length));
        std::memcpy(receive_block.text + receive_block.length, bytes, taken);
        receive_block.length += taken;
    }
    receive_block.text[receive_block.length] = '\0';
    // The text as C text: a NUL inside the value ends it.
    size_t text_length = std::strlen(receive_block.text);
    // With bytes 3 and 4 as 0x01 and 0x2C, 300 bytes are wanted: a text of 180 bytes waits, and
    // another 120 complete it. More text than announced counts as complete too and is parsed
    // whole.
    size_t wanted = static_cast<size_t>((receive_block.header[3] << 8) | receive_block.header[4]);
    if (receive_block.handled || text_length < wanted)
        return nullptr;
    // Set before parsing, so a text that does not parse is not tried again with each further
    // piece.
    receive_block.handled = true;
    // The answer to a "config" speaks of this request alone: an earlier
    // acceptance must not answer for a request that hands nothing over.
    wifi_connect_info_right = 0;
    json_item_t* request = json_parse(receive_block.text);
    if (request == nullptr)
        return nullptr;
    const char* type = json_get_string(json_get_object_item_case_sensitive(request, "type"));
    const char* action = json_get_string(json_get_object_item_case_sensitive(request, "action"));
    // Both must be present, otherwise the action stays empty and a read finds no answer to build.
    if (type != nullptr && action != nullptr) {
        std::snprintf(receive_block.type, sizeof receive_block.type, "%s", type);
        std::snprintf(receive_block.action, sizeof receive_block.action, "%s", action);
        LOG_INFO(TAG, "bx_msg_recv_pack.type:%s\n", log_safe_text(receive_block.type).c_str());
        LOG_INFO(TAG, "bx_msg_recv_pack.action:%s\n", log_safe_text(receive_block.action).c_str());
    }
    // The caller owns the request and must delete it.
    return request;
}

// Must run before create_service looks at service_handle, which it does as soon as the create call
// returns.
void on_service_added(gatt_add_svc_msg_t* msg)
{
    if (msg == nullptr)
        return;
    service_handle = msg->svc_handle;
    LOG_INFO(TAG, "add service handle is %d of number_hanle: %d\n", msg->svc_handle, msg->number);
}

void on_char_added(gatt_add_char_msg_t* msg)
{
    if (msg == nullptr || msg->uuid == nullptr)
        return;
    LOG_INFO(TAG, "add char,uuid: %s,chr handle is %d\n", msg->uuid, msg->char_handle);
    // Handles are matched by UUID, so the order of the additions does not matter here, nor does
    // the letter case in which the library gives the UUID.
    if (strcasecmp(msg->uuid, QM_GATT_DEVICE_NAME_UUID) == 0)
        name_handle = msg->char_handle;
    else if (strcasecmp(msg->uuid, QM_GATT_PROVISION_UUID) == 0)
        provision_handle = msg->char_handle;
    else if (strcasecmp(msg->uuid, QM_GATT_REPORT_UUID) == 0)
        report_handle = msg->char_handle;
}

void on_desc_added(gatt_add_desc_msg_t* msg)
{
    if (msg == nullptr)
        return;
    descriptor_handle = msg->desc_handle;
    LOG_INFO(TAG, "desc handle is: %d\n", msg->desc_handle);
}

void on_connection(char* address, int state)
{
    const char* who = address != nullptr ? address : "";
    if (state == GATT_CONNECTION_CONNECTED) {
        wifi_connect_info_right = 0;
        qm_bt_set_connected(1);
        LOG_INFO(TAG, "gatt server connected to device: %s.\n", log_safe_text(who).c_str());
    } else if (state == GATT_CONNECTION_DISCONNECTED) {
        wifi_connect_info_right = 0;
        qm_bt_set_connected(0);
        // A controller stops connectable advertising once a central connects, so it has to be
        // turned on again for the next phone to find the device.
        bt_manager_le_enable_adv(1);
        LOG_INFO(TAG, "gatt server disconnected to device: %s.\n", log_safe_text(who).c_str());
    } else {
        LOG_INFO(TAG, "gatt server event unkown.\n");
    }
}

void on_char_read(gatt_char_read_req_t* req)
{
    if (req == nullptr)
        return;
    static const uint8_t zero = 0;
    if (req->attr_handle == name_handle && name_handle != 0) {
        send_read_response(req->trans_id, req->attr_handle, QM_GATT_MODEL_CODE, std::strlen(QM_GATT_MODEL_CODE));
        return;
    }
    if (req->attr_handle != provision_handle || provision_handle == 0) {
        send_read_response(req->trans_id, req->attr_handle, &zero, 1);
        return;
    }
    // Builds only at the very start of an answer. Later reads, even at offset 0, carry on from
    // done, so all pieces come from one packet and a getConfigId does not change its id halfway.
    if (req->offset == 0 && answer_block.done == 0)
        build_answer();
    if (answer_block.size == 0) {
        send_read_response(req->trans_id, req->attr_handle, &zero, 1);
        return;
    }
    size_t piece = qm_gatt_piece_length(answer_block.size, answer_block.done, req->offset);
    send_read_response(req->trans_id, req->attr_handle, answer_block.packet + answer_block.done, piece);
    // Progress is counted here and not taken from the phone's offset, so an answer can span
    // several long reads. Once all of it is out, further reads get an empty value until a new
    // header arrives.
    answer_block.done += piece;
}

void on_char_write(gatt_char_write_req_t* req)
{
    if (req == nullptr)
        return;
    // Pieces are collected whichever attribute was written, but a network is accepted only through
    // the provision characteristic. A "config" sent elsewhere therefore ends in a refusal.
    json_item_t* request = take_piece(req);
    if (request != nullptr && req->attr_handle == provision_handle && provision_handle != 0) {
        const char* type = json_get_string(json_get_object_item_case_sensitive(request, "type"));
        const char* action = json_get_string(json_get_object_item_case_sensitive(request, "action"));
        if (type != nullptr && action != nullptr) {
            LOG_INFO(TAG, "recv_json_type:%s\n", log_safe_text(type).c_str());
            LOG_INFO(TAG, "recv_json_action:%s\n", log_safe_text(action).c_str());
            if (std::strcmp(type, "network") == 0 && std::strcmp(action, "config") == 0)
                take_network(request);
        }
    }
    // Reached on every path, also with null for a piece that completed nothing.
    json_delete(request);
    if (req->need_rsp && !send_write_response(req->trans_id, req->attr_handle))
        LOG_ERROR(TAG, "send write response failed!\n");
}

void on_desc_read(gatt_desc_read_req_t* req)
{
    if (req == nullptr)
        return;
    LOG_INFO(TAG, "trans_id:%d,attr_handle:%d,offset:%d\n", static_cast<int>(req->trans_id), req->attr_handle,
             req->offset);
    send_read_response(req->trans_id, req->attr_handle, QM_GATT_DESCRIPTOR_VALUE,
                       std::strlen(QM_GATT_DESCRIPTOR_VALUE));
}

void on_desc_write(gatt_desc_write_req_t* req)
{
    if (req == nullptr)
        return;
    LOG_INFO(TAG, "desc_write->need_rsp: %d\n", req->need_rsp);
    LOG_INFO(TAG, "desc_write->attr_handle: %d\n", req->attr_handle);
    if (!req->need_rsp)
        return;
    if (send_write_response(req->trans_id, req->attr_handle))
        LOG_INFO(TAG, "send write response success!\n");
    else
        LOG_ERROR(TAG, "send write response failed!\n");
}

void on_nothing(void*) {}

// Needs service_handle, so the service must have been created first.
int add_characteristic(const char* uuid, int properties, int permissions)
{
    gatt_add_char_t characteristic;
    std::memset(&characteristic, 0, sizeof characteristic);
    characteristic.uuid = uuid;
    characteristic.properties = properties;
    characteristic.permissions = permissions;
    characteristic.svc_handle = service_handle;
    return bt_manager_gatt_add_characteristic(&characteristic);
}

bool create_service()
{
    gatt_add_svc_t service;
    std::memset(&service, 0, sizeof service);
    service.uuid = QM_GATT_SERVICE_UUID;
    service.primary = 1;
    service.number = SERVICE_HANDLES;
    // A return of 0 is not enough: without the handle from on_service_added nothing could be
    // attached to the service.
    if (bt_manager_gatt_create_service(&service) != 0 || service_handle == 0)
        return false;
    // The properties are GATT bits: 0x20 is indicate, 0x02 read and 0x08 write, so 0x0A lets the
    // phone both write requests and read answers.
    add_characteristic(QM_GATT_REPORT_UUID, 0x20, 1);
    add_characteristic(QM_GATT_PROVISION_UUID, 0x0A, 3);
    gatt_add_desc_t descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.uuid = QM_GATT_PROVISION_UUID;
    descriptor.permissions = 1;
    descriptor.svc_handle = service_handle;
    // A descriptor belongs to the characteristic added before it, so this call has to stay between
    // the provision and the device name characteristics.
    bt_manager_gatt_add_descriptor(&descriptor);
    add_characteristic(QM_GATT_DEVICE_NAME_UUID, 0x02, 1);
    gatt_star_svc_t start;
    std::memset(&start, 0, sizeof start);
    start.svc_handle = service_handle;
    return bt_manager_gatt_start_service(&start) == 0;
}

// Gives -1 when the report cannot be packed or when at least one piece was not sent.
int send_report(bool success)
{
    if (!pack_into(&report_block, report(success)))
        return -1;
    LOG_INFO(TAG, "gatt_send_connect_succ_notify->buf:%s\n",
             reinterpret_cast<const char*>(report_block.packet + QM_GATT_HEADER_SIZE));
    int result = 0;
    while (report_block.done < report_block.size) {
        size_t piece = std::min(QM_GATT_PIECE_MAX, report_block.size - report_block.done);
        gatt_indication_t indication;
        std::memset(&indication, 0, sizeof indication);
        indication.attr_handle = report_handle;
        indication.value = reinterpret_cast<char*>(report_block.packet + report_block.done);
        indication.value_len = static_cast<int>(piece);
        if (bt_manager_gatt_send_indication(&indication) != 0)
            result = -1;
        // Advances after a failed piece too, so the loop ends and the remaining pieces are still
        // tried.
        report_block.done += piece;
    }
    return result;
}

void ops_deinit() { qm_gatt_deinit(); }

const qm_bt_gatt_ops_t gatt_ops = {qm_gatt_init, ops_deinit, qm_gatt_set_advertising, qm_gatt_send_success_report,
                                   qm_gatt_send_error_report};

} // namespace

// Tells the start of a request from a continuation. For example 14 00 08 00 40 10 00 00 (hex) is
// version 1, type 4 and a text of 64 bytes, and passes if QM_GATT_REQUEST_MAX allows that length.
bool qm_gatt_is_header(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < QM_GATT_HEADER_SIZE)
        return false;
    size_t announced = static_cast<size_t>((bytes[3] << 8) | bytes[4]);
    return (bytes[0] >> 4) == 1 && (bytes[0] & 0x0F) <= 6 && announced <= QM_GATT_REQUEST_MAX && bytes[6] == 0 &&
           bytes[7] == 0;
}

// Gives the packet's size, or 0 when the text is null, empty, too long or does not fit the output.
// A text of 300 bytes (0x012C) puts 0x01 in byte 3 and 0x2C in byte 4. No NUL is written.
size_t qm_gatt_pack(const char* json, uint8_t* out, size_t out_size)
{
    size_t length = json != nullptr ? std::strlen(json) : 0;
    if (length == 0 || length > QM_GATT_JSON_MAX || out == nullptr || out_size < QM_GATT_HEADER_SIZE + length)
        return 0;
    const uint8_t header[QM_GATT_HEADER_SIZE] = {0x14, 0, QM_GATT_HEADER_SIZE, static_cast<uint8_t>(length >> 8),
                                                 static_cast<uint8_t>(length & 0xFF), 0x10, 0, 0};
    std::memcpy(out, header, sizeof header);
    std::memcpy(out + QM_GATT_HEADER_SIZE, json, length);
    return QM_GATT_HEADER_SIZE + length;
}

// At offset 590 at most 600 - 590 = 10 bytes go out, and from 600 on none; up to 580 only
// QM_GATT_PIECE_MAX and the rest of the packet count. The rest is taken up by the next read that
// starts again at offset 0.
size_t qm_gatt_piece_length(size_t total, size_t read, int offset)
{
    size_t piece = read < total ? std::min(QM_GATT_PIECE_MAX, total - read) : 0;
    if (offset > PIECE_LIMIT_FROM) {
        size_t left = offset < PIECE_LIMIT_END ? static_cast<size_t>(PIECE_LIMIT_END - offset) : 0;
        piece = std::min(piece, left);
    }
    return piece;
}

// Writes two advertising structures, each a length byte, a type and a value: the flags (type 0x01)
// and the complete local name (type 0x09). The length counts the type byte, so a name of 4 bytes
// gives 5 in byte 3 and a total of 9. A longer name is cut to QM_GATT_NAME_MAX bytes.
size_t qm_gatt_adv_data(const char* name, uint8_t* data)
{
    size_t n = name != nullptr ? std::min(std::strlen(name), QM_GATT_NAME_MAX) : 0;
    std::memset(data, 0, BTMG_ADV_DATA_MAX);
    data[0] = 0x02;
    data[1] = 0x01;
    data[2] = 0x1A;
    data[3] = static_cast<uint8_t>(n + 1);
    data[4] = 0x09;
    if (n > 0)
        std::memcpy(data + 5, name, n);
    return n + 5;
}

// Clears handles and blocks left from an earlier run, but keeps the config id and the connect
// handler, so the handler may be set beforehand. Gives 0, or -1 after undoing the steps that had
// succeeded.
int qm_gatt_init(int advertise, const char* name)
{
    service_handle = name_handle = provision_handle = report_handle = descriptor_handle = 0;
    std::memset(&receive_block, 0, sizeof receive_block);
    answer_block.size = answer_block.done = 0;
    report_block.size = report_block.done = 0;
    wifi_connect_info_right = 0;
    if (bt_manager_preinit(&callbacks) != 0 || callbacks == nullptr) {
        LOG_ERROR(TAG, "bt preinit failed!\n");
        return -1;
    }
    // The hooks must be in place before bt_manager_init takes the table, and before
    // create_service, which depends on the handles they store.
    callbacks->gatt_add_service_cb = on_service_added;
    callbacks->gatt_add_char_cb = on_char_added;
    callbacks->gatt_add_desc_cb = on_desc_added;
    callbacks->gatt_connection_event_cb = on_connection;
    callbacks->gatt_char_read_req_cb = on_char_read;
    callbacks->gatt_char_write_req_cb = on_char_write;
    callbacks->gatt_char_notify_req_cb = on_nothing;
    callbacks->gatt_desc_read_req_cb = on_desc_read;
    callbacks->gatt_desc_write_req_cb = on_desc_write;
    callbacks->gatt_send_indication_cb = on_nothing;
    if (bt_manager_init(callbacks) != 0) {
        LOG_ERROR(TAG, "bt manager init failed.\n");
        bt_manager_deinit(callbacks);
        return -1;
    }
    bt_manager_set_enable_default(1);
    bt_manager_enable(1);
    bt_manager_set_loglevel(3);
    bt_manager_gatt_server_init();
    // Without the service there is nothing to provision with.
    if (!create_service()) {
        LOG_ERROR(TAG, "gatt service create failed\n");
        qm_gatt_deinit();
        return -1;
    }
    btmg_le_advertising_parameters_t parameters;
    std::memset(&parameters, 0, sizeof parameters);
    // Intervals count in units of 0.625 ms: 32 * 0.625 = 20 and 480 * 0.625 = 300.
    parameters.min_interval = 32;   // 20 ms
    parameters.max_interval = 480;  // 300 ms
    parameters.adv_type = 0;
    parameters.own_addr_type = 1;
    parameters.chan_map = 7;  // all three advertising channels
    parameters.filter = 0;
    bt_manager_set_adv_param(&parameters);
    // Own address type 1 means a random address, so one has to be set before advertising starts.
    bt_manager_le_set_random_address();
    qm_gatt_set_advertising(advertise ? 1 : 0, name);
    return 0;
}

void qm_gatt_deinit(void)
{
    bt_manager_enable(0);
    bt_manager_gatt_server_deinit();
    bt_manager_deinit(callbacks);
}

// The name is used only when turning on, where the advertising data is set before advertising is
// enabled; turning off ignores it.
int qm_gatt_set_advertising(int on, const char* name)
{
    if (!on)
        return bt_manager_le_enable_adv(0);
    btmg_adv_data_t data;
    std::memset(&data, 0, sizeof data);
    data.data_len = static_cast<uint8_t>(qm_gatt_adv_data(name, data.data));
    bt_manager_le_set_adv_data(&data);
    return bt_manager_le_enable_adv(1);
}

int qm_gatt_send_success_report(void)
{
    return send_report(true);
}

int qm_gatt_send_error_report(void)
{
    return send_report(false);
}

// Gives 0 when an id is stored and -1 when there is none or the buffer is null. An id has 36
// characters, for which the buffer must have room.
int qm_gatt_get_config_id(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    pthread_rwlock_rdlock(&config_id_lock);
    size_t length = std::strlen(config_id);
    std::memcpy(buffer, config_id, length);
    pthread_rwlock_unlock(&config_id_lock);
    return length > 0 ? 0 : -1;
}

// Afterwards qm_gatt_get_config_id gives -1 until a phone asks for a new id with getConfigId.
void qm_gatt_clear_config_id(void)
{
    pthread_rwlock_wrlock(&config_id_lock);
    std::memset(config_id, 0, sizeof config_id);
    pthread_rwlock_unlock(&config_id_lock);
}

// Null is allowed: a valid network is then still answered as accepted but handed to nobody.
void qm_gatt_set_wifi_connect(qm_gatt_connect_fn connect)
{
    wifi_connect.store(connect);
}

const qm_bt_gatt_ops_t* qm_gatt_ops(void)
{
    return &gatt_ops;
}
