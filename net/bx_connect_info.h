// The cloud client's files in "/user": the registration (device id, device
// key and machine code of the four broker slots), the three TLS files and the
// print report record, with the boot variable that carries the firmware
// update's outcome across a reboot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int BX_SLOTS = 4;
constexpr int BX_FIELD_SIZE = 128;

// The registration file's layout, exactly as it is stored.
struct bx_connect_info_t {
    char device_id[BX_SLOTS][BX_FIELD_SIZE];
    char device_key[BX_SLOTS][BX_FIELD_SIZE];
    char machine_code[BX_SLOTS][BX_FIELD_SIZE];
};
static_assert(sizeof(bx_connect_info_t) == 1536, "the registration file is 1536 bytes");

// The print report record's layout, exactly as it is stored.
struct bx_print_record_t {
    char taskid[64];
    int32_t progress;  // 0..100, -999 accepted and not started, 999 final report acknowledged
    char msgid[64];
    char filename[256];
    int32_t unused0;
    double print_time;  // min
    double filament_used;
    int32_t total_layers;
    int32_t curr_layer;
    double remain_time;  // min
    int32_t slicer;
    int32_t unused1;
};
static_assert(sizeof(bx_print_record_t) == 432, "the print report record is 432 bytes");

#define BX_CONNECT_INFO_PATH "/user/bx_mqtt_connect_info"
#define BX_CA_PATH "/user/ca.crt"
#define BX_CLIENT_CERT_PATH "/user/client.crt"
#define BX_CLIENT_KEY_PATH "/user/client.key"
#define BX_PRINT_RECORD_PATH "/user/print_report_record"

// A slot holds a registration when its device id and device key are set.
bool bx_slot_registered(const bx_connect_info_t& info, int slot);
bool bx_any_slot_registered(const bx_connect_info_t& info);

enum class BxLoadResult {
    Missing,  // no file
    Short,  // fewer than 1536 bytes: deleted
    Loaded,
};
// Reads the registration file. A short file is deleted (and synced), so the
// device waits for a new registration rather than using a torn one.
BxLoadResult bx_connect_info_read(bx_connect_info_t* info);

// Writes the registration and the three PEM files as one change: each is
// written beside its old copy (owner-only), synced, and only when all four
// are complete are they renamed over the old ones. false when a file cannot
// be written; the old files are then left as they were.
bool bx_connect_info_write(const bx_connect_info_t& info, const char* ca, const char* cert, const char* key);

// Test seam: called after the four new files are synced and before the first
// rename; returning false stops the save there, as a power cut would.
void bx_connect_info_set_rename_gate(std::function<bool()> gate);

// Print report record: read at start-up (false when missing or short, the
// record is then left empty); written whole (truncate, write, flush, sync).
bool bx_print_record_read(bx_print_record_t* record);
bool bx_print_record_write(const bx_print_record_t& record);

// The boot variable "ota_update_status" (the boot loader's environment on the
// device). Tests install their own store.
struct BxBootVariableStore {
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
};
std::string bx_boot_variable_get();
void bx_boot_variable_set(const std::string& value);
// Null functions restore the boot loader's environment.
void bx_boot_variable_use(BxBootVariableStore store);

// Copies a text into a fixed field, always terminated (cut to size - 1).
void bx_copy_field(char* field, size_t size, const char* text);
