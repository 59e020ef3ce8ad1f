// The BLE provisioning service: a GATT server through which the phone app
// hands the printer its Wi-Fi network. The phone writes a JSON request in
// framed packets to the provisioning characteristic, reads the answer back
// from it in 20-byte pieces, and hears how the Wi-Fi connection went as
// indications on the report characteristic. The Bluetooth manager
// (qm_bt.h) switches it on and off and decides when the outcome is sent;
// every callback of the stack runs on the stack's own thread.
#pragma once

#include "platform/qm_bt.h"

#include <cstddef>
#include <cstdint>

constexpr size_t QM_GATT_HEADER_SIZE = 8;
constexpr size_t QM_GATT_JSON_MAX = 4096;      // JSON text of one packet
constexpr size_t QM_GATT_REQUEST_MAX = 2048;   // JSON length a request header may announce
constexpr size_t QM_GATT_PIECE_MAX = 20;       // bytes of one read or indication
constexpr size_t QM_GATT_NAME_MAX = 26;        // characters of an advertised name
constexpr int QM_GATT_CODE_OK = 200;
constexpr int QM_GATT_CODE_REFUSED = 11101;

#define QM_GATT_SERVICE_UUID "3F6A2D95-41B7-E0C3-8D2E-59F14A6C07B2"
#define QM_GATT_REPORT_UUID "7E25C0B3-9D14-A6F8-3B57-D0E862A4C191"
#define QM_GATT_PROVISION_UUID "7E25C0B3-9D14-A6F8-3B57-D0E862A4C190"
#define QM_GATT_DEVICE_NAME_UUID "2A00"
#define QM_GATT_DESCRIPTOR_VALUE "BXCONFIGRW"
#define QM_GATT_MODEL_CODE "TQPELK"

// Brings the stack up, creates the service and advertises under the name
// when advertise is set; 0 or -1.
int qm_gatt_init(int advertise, const char* name);
void qm_gatt_deinit(void);
// On: advertising data for the name, then advertising on; off: advertising off.
int qm_gatt_set_advertising(int on, const char* name);
// The outcome of the Wi-Fi connection, as indications to the phone.
int qm_gatt_send_success_report(void);
int qm_gatt_send_error_report(void);
// Copies the config id's characters (no terminator; the caller zeroes the
// buffer, at least 65 bytes); -1 with a null buffer or no id.
int qm_gatt_get_config_id(char* buffer);
void qm_gatt_clear_config_id(void);

// Who starts the connection to a network the phone handed over and the Wi-Fi
// validation accepted: the Wi-Fi page (ui_wifi_provision_connect), installed
// by the process entry; without one the network is accepted and left.
typedef void (*qm_gatt_connect_fn)(const char* ssid, const char* password, int key_mgmt);
void qm_gatt_set_wifi_connect(qm_gatt_connect_fn connect);

// The service's calls for the Bluetooth manager's machine (qm_bt_set_gatt_ops).
const qm_bt_gatt_ops_t* qm_gatt_ops(void);

// A received packet is a header packet when it is at least 8 bytes long,
// of version 1 and type at most 6, announces at most 2048 bytes and has
// bytes 6 and 7 zero; any other write continues the request.
bool qm_gatt_is_header(const uint8_t* bytes, size_t length);
// Packs the JSON text behind a sending header (type 4) into out; the bytes
// written, or 0 when the text is empty, longer than 4096 bytes or out is
// too small.
size_t qm_gatt_pack(const char* json, uint8_t* out, size_t out_size);
// The length of the next piece of an answer of total bytes of which read
// were read, for a read at offset: what remains, at most 20 bytes, and at
// reads beyond offset 580 no more than reaches offset 600; never below zero.
size_t qm_gatt_piece_length(size_t total, size_t read, int offset);
// The advertising data for a name (flags, complete local name of at most
// 26 bytes) into data (31 bytes); its length.
size_t qm_gatt_adv_data(const char* name, uint8_t* data);
