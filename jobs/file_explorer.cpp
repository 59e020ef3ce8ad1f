// The explorer's process-wide state: the two shared listings, the folder
// browsed on each root, the selected file, and the start of its print.
#include "jobs/file_explorer.h"

#include "jobs/print_start_gate.h"

#include "platform/device_io.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/statfs.h>

// Browsing takes two steps: entering or leaving a folder only edits the path kept for that root,
// and the shared listing stays as it was until a refresh scans the new path under the write lock.
// Readers then take private copies under the read lock. Selecting a file stores its path and name,
// which the print step checks, wraps in a G-code command and leaves in place for the history to
// read. The callback object carries delete notices to listeners and is null until explorer_init
// has run.
qm_callback_t* explorer_callback = nullptr;

namespace {

const char* const TAG = "explorer";
const char USB_ROOT[] = "/mnt/exUDISK";
const char LOCAL_ROOT[] = "/mnt/UDISK";
const char TEST_MODEL_DIR[] = "/mnt/UDISK/test model";

// The lock covers the list record and the entries it points to; the folder paths and the selection
// below have no lock.
struct SharedList {
    ExplorerList list;
    pthread_rwlock_t lock;
};

SharedList usb_list = {{nullptr, 0, 0}, PTHREAD_RWLOCK_INITIALIZER};
SharedList local_list = {{nullptr, 0, 0}, PTHREAD_RWLOCK_INITIALIZER};

// Each path starts equal to its root, because go_up recognises the top by an exact match.
char usb_cwd[EXPLORER_PATH_SIZE] = "/mnt/exUDISK";
char local_cwd[EXPLORER_PATH_SIZE] = "/mnt/UDISK";

// An empty path means that no file is selected.
char selected_path[EXPLORER_PATH_SIZE] = "";
char selected_name[EXPLORER_PATH_SIZE] = "";

void refresh(SharedList* shared, const char* cwd)
{
    // The write lock is held for the whole scan, which frees the old entries before it reads the
    // folder, so a reader waits rather than copying from freed memory.
    pthread_rwlock_wrlock(&shared->lock);
    explorer_scan_dir(cwd, &shared->list);
    pthread_rwlock_unlock(&shared->lock);
}

// The copy gets entries of its own: the next refresh frees and the operator
// or a sort reorders the shared ones, under a page that still shows them.
void copy_list(SharedList* shared, ExplorerList* out)
{
    if (out == nullptr)
        return;
    std::free(out->entries);
    *out = ExplorerList{};
    // The record is already zero here, so an empty listing or a failed allocation leaves a valid
    // empty copy.
    pthread_rwlock_rdlock(&shared->lock);
    const ExplorerList& list = shared->list;
    if (list.total > 0 && list.entries != nullptr) {
        auto* entries = static_cast<ExplorerEntry*>(std::malloc(static_cast<size_t>(list.total) * sizeof(ExplorerEntry)));
        if (entries != nullptr) {
            // A plain byte copy is enough because an entry holds its name and path inline, without
            // pointers.
            std::memcpy(entries, list.entries, static_cast<size_t>(list.total) * sizeof(ExplorerEntry));
            *out = ExplorerList{entries, list.total, list.dirs};
        }
    }
    pthread_rwlock_unlock(&shared->lock);
}

int space_of(const char* root, float* capacity, float* free_space)
{
    struct statfs info;
    if (device_io().statfs(root, &info) != 0)
        return -1;
    // This holds bytes per block; the division by 1024 below gives KiB, and the one by 1048576
    // GiB. With 4096-byte blocks, 2621440 blocks make 10485760 KiB, or 10.0 GiB.
    unsigned long long block_kib = static_cast<unsigned long long>(info.f_bsize);
    unsigned long long total_kib = static_cast<unsigned long long>(info.f_blocks) * block_kib / 1024;
    unsigned long long free_kib = static_cast<unsigned long long>(info.f_bavail) * block_kib / 1024;
    if (capacity != nullptr)
        *capacity = static_cast<float>(total_kib) / 1048576.0f;
    if (free_space != nullptr)
        *free_space = static_cast<float>(free_kib) / 1048576.0f;
    return 0;
}

int enter_dir(char (&cwd)[EXPLORER_PATH_SIZE], const char* name)
{
    if (name == nullptr)
        return -1;
    size_t used = std::strlen(cwd);
    int length = std::snprintf(cwd + used, sizeof cwd - used, "/%s", name);
    // snprintf returns the length it needed, so a value equal to the room left already means a cut
    // name. From "/mnt/UDISK" (10 bytes) 1014 remain, enough for the slash, a 1012-byte name and
    // the terminator.
    if (length < 0 || static_cast<size_t>(length) >= sizeof cwd - used) {
        // Puts the old end back, which undoes the partial append.
        cwd[used] = '\0';
        LOG_INFO(TAG, "folder path too long: %s/%s\n", log_safe_text(cwd).c_str(), log_safe_text(name).c_str());
        return -1;
    }
    return 0;
}

void go_up(char (&cwd)[EXPLORER_PATH_SIZE], const char* root)
{
    if (std::strcmp(cwd, root) == 0)
        return;
    char* slash = std::strrchr(cwd, '/');
    if (slash != nullptr)
        *slash = '\0';
}

bool begins_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

int explorer_init()
{
    QM_ASSERT(qm_callback_create(&explorer_callback) == 0);
    return 0;
}

void explorer_add_listener(qm_callback_fn observer, void* user)
{
    // A listener added before explorer_init is dropped without an error.
    if (explorer_callback != nullptr)
        qm_callback_register(explorer_callback, observer, user);
}

void explorer_usb_refresh()
{
    refresh(&usb_list, usb_cwd);
}

void explorer_local_refresh()
{
    refresh(&local_list, local_cwd);
}

void explorer_get_usb_list(ExplorerList* out)
{
    copy_list(&usb_list, out);
}

void explorer_get_local_list(ExplorerList* out)
{
    copy_list(&local_list, out);
}

int explorer_get_usb_space(float* capacity, float* free_space)
{
    return space_of(USB_ROOT, capacity, free_space);
}

int explorer_get_local_space(float* capacity, float* free_space)
{
    return space_of(LOCAL_ROOT, capacity, free_space);
}

const char* explorer_get_usb_root()
{
    return USB_ROOT;
}

const char* explorer_get_local_root()
{
    return LOCAL_ROOT;
}

const char* explorer_get_test_model_dir()
{
    return TEST_MODEL_DIR;
}

// Returns the live buffer, so the text changes with the next folder change; copy it to keep it.
const char* explorer_get_usb_cwd()
{
    return usb_cwd;
}

const char* explorer_get_local_cwd()
{
    return local_cwd;
}

int explorer_usb_enter_dir(const char* name)
{
    return enter_dir(usb_cwd, name);
}

int explorer_local_enter_dir(const char* name)
{
    return enter_dir(local_cwd, name);
}

void explorer_usb_go_up()
{
    go_up(usb_cwd, USB_ROOT);
}

void explorer_local_go_up()
{
    go_up(local_cwd, LOCAL_ROOT);
}

int explorer_set_file(const char* path)
{
    // A path that does not fit is refused rather than cut: a cut path names
    // another file.
    if (path == nullptr || std::strlen(path) >= sizeof selected_path) {
        // Clearing both drops any earlier selection, so a later print is refused instead of
        // starting the previous file.
        selected_path[0] = '\0';
        selected_name[0] = '\0';
        LOG_INFO(TAG, "file path refused\n");
        return -1;
    }
    std::snprintf(selected_path, sizeof selected_path, "%s", path);
    const char* slash = std::strrchr(path, '/');
    std::snprintf(selected_name, sizeof selected_name, "%s", slash != nullptr ? slash + 1 : path);
    LOG_INFO(TAG, "set fileName %s\n", log_safe_text(selected_name).c_str());
    return 0;
}

const char* explorer_get_file_path()
{
    return selected_path;
}

const char* explorer_get_file_name()
{
    return selected_name;
}

int explorer_get_file_source(const char* path)
{
    if (path == nullptr)
        return 3;
    LOG_INFO(TAG, "file_path : %s\n", log_safe_text(path).c_str());
    if (begins_with(path, USB_ROOT))
        return 1;
    // Tested before the internal store, whose root is a prefix of this folder: "/mnt/UDISK/test
    // model/cube.gcode" gives 4, and would give 0 in the other order.
    if (begins_with(path, TEST_MODEL_DIR))
        return 4;
    if (begins_with(path, LOCAL_ROOT))
        return 0;
    return 3;
}

const char* explorer_print_refusal(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return "no file selected";
    // The path is carried between double quotes on one G-code line.
    if (std::strpbrk(path, "\"\n\r") != nullptr)
        return "the file's name cannot be sent to the printer";
    return print_start_refusal();
}

int explorer_print_file()
{
    // Asked before any side effect, so a refusal leaves the G-code queue and the history
    // untouched.
    if (const char* refusal = explorer_print_refusal(selected_path)) {
        LOG_INFO(TAG, "print refused for %s: %s\n", log_safe_text(selected_path).c_str(), refusal);
        return -1;
    }
    ui_api_apply_max_accel();
    // Must come before the send below, or it could discard the print command itself.
    ui_api_clear_gcode_queue();
    // Room for the longest case: 28 bytes up to the opening quote, a path of 1023, the closing
    // quote and the terminator make 1053.
    char command[2048];
    std::snprintf(command, sizeof command, "SDCARD_PRINT_FILE FILENAME=\"%s\"", selected_path);
    LOG_INFO(TAG, "print_file->%s\n", log_safe_text(command).c_str());
    ui_api_send_gcode(command);
    explorer_add_history();
    return 0;
}
