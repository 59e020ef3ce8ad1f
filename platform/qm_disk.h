// The disk module: mounts a USB disk at "/mnt/exUDISK" when one is plugged in
// and unmounts it when it is pulled out; one external disk at a time. The
// parameter commands, the file explorer and the interface ask it whether a
// disk is mounted and for paths on it, and observe its mount events.
//
// Device names come from hot-plug events and only names of the form "sd",
// letters, digits are taken; mount, umount, mkdir and rmdir run with their
// arguments through the command runner, never through a shell.
#pragma once

#include "platform/qm_callback.h"

#include <cstddef>
#include <cstdint>

constexpr const char* USB_DISK_MOUNT_POINT = "/mnt/exUDISK";
constexpr int DISK_KIND_USB = 0;
constexpr int DISK_KIND_COUNT = 1;

enum {
    DISK_FS_UNKNOWN = -1,
    DISK_FS_FAT = 0,
    DISK_FS_EXFAT = 1,
    DISK_FS_NTFS = 2,
};

enum {
    DISK_EVENT_MOUNTED = 0,
    DISK_EVENT_UNMOUNTED = 1,
};

// One recorded block device.
typedef struct disk_entry {
    char name[128];      // sda, sda1
    int32_t kind;        // DISK_KIND_USB
    int32_t number;      // 0 whole disk; partition: its number - 1, -2 without one
    int32_t mounted;
    int32_t fs_type;     // DISK_FS_*
    uint64_t total_size; // bytes
    int32_t failed;      // failed mount attempts
    int32_t partition;   // 0 whole disk, else partition or unknown
} disk_entry_t;

// A message of the disk task's input queue.
typedef struct disk_thread_msg {
    int32_t removed; // 0 added, 1 removed
    char name[256];
} disk_thread_msg_t;

// What the observers receive.
typedef struct disk_event {
    int32_t event; // DISK_EVENT_*
    char name[128];
} disk_event_t;

// Creates the list, the observer list and the task `disk_routine`, returning
// once it runs. Failures are fatal.
void qm_disk_init(void);
// Stops the task and frees everything, so a test can start afresh.
void qm_disk_deinit(void);

// For the first recorded device of the kind with the current number: when it
// is mounted, writes "/mnt/exUDISK/<name>" (or "/mnt/exUDISK" without a name)
// and returns 0; otherwise empties the buffer and returns -1.
int qm_disk_get_current_path(int kind, const char* name, char* buffer, size_t size);
// The mounted flag of that device; 0 when there is none.
int qm_disk_is_current_mounted(int kind);
// Observers receive a disk_event_t* on the disk task; -1 before qm_disk_init.
int qm_disk_register_callback(qm_callback_fn function, void* user);
void qm_disk_unregister_callback(qm_callback_fn function, void* user);

// The hot-plug observer; event is a qm_uevent_t*, user the disk task.
void qm_disk_uevent_callback(void* event, void* user);

// 0 for a whole disk, 1 for a partition, -1 when "/sys/class/block/<name>"
// tells neither.
int qm_disk_entry_is_whole_disk(const char* name);
// True for "sd", one or more lower-case letters, then digits only.
bool qm_disk_name_is_valid(const char* name);
// Copies the recorded entries (up to max); returns how many there are.
int qm_disk_entries(disk_entry_t* entries, int max);
