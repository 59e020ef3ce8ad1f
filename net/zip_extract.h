// The zip task: unpacks a firmware archive into a target folder on a pool
// task while the caller polls bytes done against the total.
//
// The archive is not authenticated (a plain "update.bin" is taken as it
// comes), so the task writes only what the installer takes: regular files
// and folders under "update/" of the target, which it empties first. Any
// other entry (a link, a device, a path elsewhere) is skipped and logged; a
// name that is absolute or climbs with ".." fails the task before anything
// is written, as does a total larger than the target's free space. Output
// paths are built from the target; the working directory is never changed.
#pragma once

#include "platform/qm_tpool.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

enum {
    QM_UNZ_CREATED = 0,
    QM_UNZ_RUNNING = 1,
    QM_UNZ_SUCCESS = 2,
    QM_UNZ_FAILED = 3,
};

// The one folder of the archive that is extracted.
constexpr const char* QM_UNZ_UPDATE_DIR = "update/";

typedef struct qm_unz_task {
    thread_t* thread;
    void* archive;                // unzFile
    std::atomic<uint64_t> done;   // bytes extracted so far
    uint64_t total;               // uncompressed bytes of the entries to extract
    std::atomic<int32_t> state;
    char* password;               // or null
    std::string target;           // host path of the target folder
    std::string device_target;    // and its device path
} qm_unz_task_t;

// archive and target are device paths. 0, or -1 when an argument is null or
// the archive cannot be read.
int qm_unz_task_create(qm_unz_task_t** ctx, const char* archive, const char* target, const char* password);
int qm_unz_task_get_progress(qm_unz_task_t* ctx, uint64_t* done, uint64_t* total);
// Waits for the task to end, closes the archive, frees everything and sets
// the context to null.
void qm_unz_task_destory(qm_unz_task_t** ctx);

// Where extracted bytes are written (a test puts a failing writer here; null
// restores write(2)).
typedef ssize_t (*qm_unz_writer_t)(int fd, const void* data, size_t length);
void qm_unz_set_writer(qm_unz_writer_t writer);
