// Installation of a firmware image into the other boot slot: the boot
// loader's environment, the start of the system updater ("swupdate") and the
// client of its progress socket.
#pragma once

#include "platform/qm_tpool.h"

#include <cstdint>
#include <mutex>

// The updater's progress record: 2400 bytes, little-endian words at these
// offsets.
constexpr size_t SWU_RECORD_SIZE = 2400;
constexpr size_t SWU_STATUS_OFFSET = 4;
constexpr size_t SWU_STEPS_OFFSET = 12;
constexpr size_t SWU_STEP_OFFSET = 16;     // counted from 1
constexpr size_t SWU_PERCENT_OFFSET = 20;  // of the current step

enum {
    SWU_IDLE = 0,
    SWU_START = 1,
    SWU_RUN = 2,
    SWU_SUCCESS = 3,
    SWU_FAILURE = 4,
    SWU_DOWNLOAD = 5,
    SWU_DONE = 6,
    SWU_SUBPROCESS = 7,
};

// The name logged for a status ("UNKNOWN" outside 0 to 7).
const char* swu_status_name(uint32_t status);
// The overall percentage of a run: (step - 1) x 100 / steps + percent /
// steps, truncated; 0 without steps.
unsigned ota_progress_percent(uint32_t steps, uint32_t step, uint32_t percent);

// The fields of a record that the callers use.
struct ota_progress_info_t {
    uint32_t status;
    uint32_t steps;
    uint32_t step;
    uint32_t percent;
};
ota_progress_info_t swu_record_fields(const unsigned char* record);

typedef struct ota_progress {
    thread_t* thread;
    unsigned char msg[SWU_RECORD_SIZE];  // the latest record, written by the task
    std::mutex lock;                     // held while msg changes
} ota_progress_t;

// The boot loader's variables, under the environment tools' lock file. A
// heap copy of the value (free it), or null when absent or unreadable.
char* ota_env_get(const char* name);
// 0, or -1 when the environment cannot be opened or written.
int ota_env_set(const char* name, const char* value);

// Starts the installation of "<directory>/update/update_Pelk.swu", else
// "update.swu", into the slot "boot_partition" does not name, in the
// background. 0 when the updater was started; -1 when no image exists or the
// start failed.
int ota_swupdate_install(const char* directory);
// The slot pair the updater is given for a value of "boot_partition" (null
// when absent).
const char* ota_slot_pair(const char* boot_partition);

// The progress socket's device path ("$TMPDIR/swupdateprog", "/tmp" without
// TMPDIR), formed once.
const char* swu_progress_path(void);
// A stream socket connected to the progress socket (retrying for 2 s with the
// flag), or -1.
int swu_progress_connect(int retry);
// Reads one whole record: 2400, or -1 after closing the socket and setting it to -1.
int swu_progress_receive(int* fd, unsigned char* record);

int ota_progress_thread_create(ota_progress_t** ctx);
// The latest record (null for a null context): read it under ctx->lock, or
// take its fields with ota_progress_read.
const unsigned char* ota_progress_get(ota_progress_t* ctx);
ota_progress_info_t ota_progress_read(ota_progress_t* ctx);
void ota_progress_thread_destory(ota_progress_t** ctx);
