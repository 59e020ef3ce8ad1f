// The file explorer: lists the folders and ".gcode" files of the internal
// store and the USB disk, keeps the folder browsed on each, the selected file
// and the history of printed files ("/user/history.txt"), deletes for the
// cloud client and starts the print of the selected file. Browsing,
// selection, history and print belong to the user-interface thread; the cloud
// client lists into its own records and deletes.
#pragma once

#include "platform/qm_callback.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int EXPLORER_PATH_SIZE = 1024;  // every path handled has at most 1023 bytes

struct ExplorerEntry {
    char name[256];
    char path[EXPLORER_PATH_SIZE];  // the scanned folder, "/", the name
    uint8_t is_dir;
    int32_t mtime;
    int64_t size;
};

// One listing: the `dirs` folders first, then the files. Owns `entries` (a
// heap array of `total`): the next scan into the record frees it, so a record
// must be all zero before its first scan.
struct ExplorerList {
    ExplorerEntry* entries;
    int32_t total;
    int32_t dirs;
};

struct HistoryEntry {
    std::string name;  // the part of the path after its last "/"
    std::string path;
    bool exists;       // found at the last check
};

extern qm_callback_t* explorer_callback;

int explorer_init();
// The observer receives a pointer to an int: 0 after a delete on the USB
// disk, 1 after one on the internal store.
void explorer_add_listener(qm_callback_fn observer, void* user);

void explorer_scan_dir(const char* dir, ExplorerList* list);
void explorer_read_dir(const char* dir, ExplorerList* list);
// order 0 ascending, 1 descending; key 0 name, 1 modification time, 2 size.
// Folders and files are sorted apart, so the folders stay first.
void explorer_sort_list(int order, int key, ExplorerList* list);

void explorer_usb_refresh();
void explorer_local_refresh();
// A copy of the explorer's list with entries of its own: `out` is all zero
// or an earlier copy, whose entries the call frees.
void explorer_get_usb_list(ExplorerList* out);
void explorer_get_local_list(ExplorerList* out);
// Capacity and free space in GiB; -1 (outputs unchanged) when not known.
int explorer_get_usb_space(float* capacity, float* free_space);
int explorer_get_local_space(float* capacity, float* free_space);

const char* explorer_get_usb_root();
const char* explorer_get_local_root();
const char* explorer_get_test_model_dir();
const char* explorer_get_usb_cwd();
const char* explorer_get_local_cwd();
// 0, or -1 with the browse folder unchanged when the result would not fit.
int explorer_usb_enter_dir(const char* name);
int explorer_local_enter_dir(const char* name);
void explorer_usb_go_up();
void explorer_local_go_up();

// 0, or -1 (and no file selected) for a null path or one that does not fit.
int explorer_set_file(const char* path);
const char* explorer_get_file_path();
const char* explorer_get_file_name();
// 1 USB disk, 4 test-model folder, 0 internal store, 3 anywhere else.
int explorer_get_file_source(const char* path);

// Deletes a file (dir 0) or a folder tree (dir non-zero) under one of the
// two roots, never a root itself nor the test-model folder; 0 or -1.
int explorer_delete_path(const char* path, int dir);

void explorer_load_history();
void explorer_check_history();
void explorer_add_history();
// The history, newest first (user-interface thread).
const std::vector<HistoryEntry>& explorer_history();
// Empties the in-memory history (the file stays); for a fresh start in tests.
void explorer_history_clear();

// Why the print of `path` cannot start now, or null when it can: no path,
// a path that cannot be carried on a G-code line, or a print that runs
// (PRINT_START_REFUSED_BUSY, jobs/print_start_gate.h). A caller that would
// select the file, parse its preview or open the printing page for the
// print asks first, so that a refusal changes none of those.
const char* explorer_print_refusal(const char* path);
// Queues "SDCARD_PRINT_FILE" for the selected file and records it in the
// history; 0, or -1 (nothing queued or recorded) when the selected file's
// print is refused (explorer_print_refusal).
int explorer_print_file();
