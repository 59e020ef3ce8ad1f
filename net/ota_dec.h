// The firmware package: a 32-byte header (magic 14 17 0B 17, the target
// byte 2 at offset 7, the payload's MD5 at 16) and the zip archive encrypted
// with AES-256-CBC. The decryption task checks the payload's digest and
// decrypts it into a zip archive on a pool task.
#pragma once

#include "platform/qm_tpool.h"

#include <atomic>
#include <cstdint>

// The package key and IV of the product line: settings of the build, 64 and
// 32 hexadecimal digits.
#ifndef PRINTER_OTA_KEY
#define PRINTER_OTA_KEY "3f1a9c07d2e84b65a0c7e1d93b5f2846c8e0a17f49d3b26e5a1c0f8d7e3b9a42"
#endif
#ifndef PRINTER_OTA_IV
#define PRINTER_OTA_IV "6d2b8f14a9e03c57b1d6e4a08f3c2957"
#endif

enum {
    OTA_DEC_RUNNING = 1,
    OTA_DEC_SUCCESS = 2,
    OTA_DEC_ERROR = 3,
};

// The header's layout.
constexpr unsigned char OTA_PACKAGE_MAGIC[4] = {0x14, 0x17, 0x0B, 0x17};
constexpr int OTA_PACKAGE_TARGET_OFFSET = 7;
constexpr int OTA_PACKAGE_TARGET = 2;
constexpr int OTA_PACKAGE_DIGEST_OFFSET = 16;
constexpr int OTA_PACKAGE_HEADER_SIZE = 32;

typedef struct ota_dec_thread {
    thread_t* thread;
    std::atomic<int32_t> state;
    char package[256];  // device paths
    char output[256];
    unsigned char digest[16];
    uint32_t word8;   // kept, not interpreted
    uint32_t word12;
} ota_dec_thread_t;

// Reads and checks the header and starts the decryption. 0, or -1 when a
// path is null or too long, the header is short or wrong, or the task cannot
// be created.
int ota_dec_thread_create(ota_dec_thread_t** ctx, const char* package, const char* output);
int ota_dec_thread_get_state(ota_dec_thread_t** ctx);
// Waits for the task to end, frees it and sets the context to null.
void ota_dec_thread_destory(ota_dec_thread_t** ctx);
