/*
 * Keeps a list of plugged "sd" block devices and mounts one of them at a time at a fixed mount
 * point. Hot-plug events reach qm_disk_uevent_callback, which only posts a message; the disk task
 * takes the messages, updates the list, runs the mount commands and tells the observers. While it
 * runs, that task is the one writer of the list, and the query functions read under disk_lock from
 * other threads. Initialisation returns after the task has listened and asked for the devices
 * already present, and deinitialisation stops the task before it frees what the task uses.
 */
#include "platform/qm_disk.h"

#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_list.h"
#include "platform/qm_tpool.h"
#include "platform/qm_uevent.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/statfs.h>
#include <thread>
#include <vector>

namespace {

const char* const TAG = "qm_disk";
const char* const MOUNT_NAME = "exUDISK";
// Pause between two turns of the disk task. A turn takes at most one message, so a burst of events
// is worked off at ten per second at best.
constexpr int DISK_PASS_MS = 100;
// A partition gets five attempts: it is tried while its failures are at most this.
constexpr int PARTITION_MAX_FAILURES = 4;

qm_list_t* disk_list = nullptr;
qm_callback_t* disk_callback = nullptr;
thread_t* disk_thread = nullptr;
// Guards disk_list and its entries. It is not held while a mount command runs or observers are
// told, so a query does not wait for a slow mount.
pthread_rwlock_t disk_lock = PTHREAD_RWLOCK_INITIALIZER;
// The entry number that counts as current for each kind; the two lookups compare it with the
// entry's number. Number 0 fits a whole disk as well as a first partition such as "sda1".
int current_number[DISK_KIND_COUNT] = {0};

std::string mount_point()
{
    return std::string("/mnt/") + MOUNT_NAME;
}

bool starts_with_sd(const char* name)
{
    return std::strncmp(name, "sd", 2) == 0;
}

int run(const std::vector<std::string>& argv)
{
    return command_runner_run(argv);
}

// Asks the kernel to repeat the add events of the "sd" devices present, so
// that a disk already there (or left over when another was pulled) is offered.
void repeat_add_events()
{
    bool ok = false;
    for (const std::string& name : device_io().list_dir("/sys/class/block", &ok)) {
        if (!starts_with_sd(name.c_str()) || !qm_disk_name_is_valid(name.c_str()))
            continue;
        std::string path = "/sys/class/block/" + name + "/uevent";
        std::printf("echo to syspath %s\n", path.c_str());
        // Writing "add" to a uevent file makes the kernel send the add event again, and it comes
        // back through qm_disk_uevent_callback. The length 4 includes the terminating zero.
        device_io().write_file(path, "add", 4);
    }
    std::fflush(stdout);
}

// The partition number of a name minus 1 ("sda1" is 0), -2 without one.
int partition_number(const char* name)
{
    // Walks back over the trailing digits: for "sda12" it stops behind the "a", atoi reads 12 and
    // the result is 11. "sda" has no digits and gives -2.
    size_t length = std::strlen(name);
    size_t digits = length;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    if (digits == length)
        return -2;
    return std::atoi(name + digits) - 1;
}

// Returns a pointer into the list, valid until that node is removed. It takes no lock, so it
// belongs on the disk task.
disk_entry_t* find_entry(const char* name, qm_list_node_t** node_out)
{
    for (qm_list_node_t* node = qm_list_first(disk_list); node != qm_list_end(disk_list);
         node = qm_list_node_next(node)) {
        disk_entry_t* entry = static_cast<disk_entry_t*>(qm_list_node_data(node));
        if (std::strcmp(entry->name, name) == 0) {
            if (node_out != nullptr)
                *node_out = node;
            return entry;
        }
    }
    return nullptr;
}

// One mounted entry stops both recording and mounting of others, which keeps the single mount
// point to one disk at a time.
bool any_mounted()
{
    for (qm_list_node_t* node = qm_list_first(disk_list); node != qm_list_end(disk_list);
         node = qm_list_node_next(node))
        if (static_cast<disk_entry_t*>(qm_list_node_data(node))->mounted)
            return true;
    return false;
}

// Called without disk_lock held, so an observer that runs inside this call can use the query
// functions; under the write lock their read lock could not be granted.
void notify(int event, const char* name)
{
    disk_event_t record = {};
    record.event = event;
    std::snprintf(record.name, sizeof record.name, "%.*s", static_cast<int>(sizeof record.name - 1), name);
    qm_callback_notify(disk_callback, &record);
}

// A read-only mount of the device: "/proc/mounts" names it without "rw".
bool mounted_read_only(const std::string& device)
{
    std::string table;
    // A table that cannot be read counts as not read-only, so the mount is kept.
    if (!device_io().read_file("/proc/mounts", 256 * 1024, &table))
        return false;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, target, type, options;
        if (!(fields >> source >> target >> type >> options) || source != device)
            continue;
        // Options are compared as whole words, since a plain search for "rw" could hit part of a
        // longer one. "rw,relatime" is writable; "ro,relatime" makes the function return true.
        std::istringstream words(options);
        std::string word;
        bool writable = false;
        while (std::getline(words, word, ','))
            writable = writable || word == "rw";
        if (!writable)
            return true;
    }
    return false;
}

int fs_type_of(long magic)
{
    // Only the low 32 bits are compared, so a value that was sign-extended into a wider long still
    // matches its case.
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
    case 0x4D44:
        return DISK_FS_FAT;
    case 0x2011BAB0:
        return DISK_FS_EXFAT;
    case 0x65735546:
    case 0x5346544E:
        return DISK_FS_NTFS;
    default:
        return DISK_FS_UNKNOWN;
    }
}

// The lazy unmount detaches the point even while files on it are open. rmdir removes nothing but
// an empty folder, so if the unmount failed the disk's files stay untouched.
void unmount_and_remove_point()
{
    run({"umount", "-f", "-l", mount_point()});
    run({"rmdir", mount_point()});
}

// One mount attempt; updates the entry (held by the caller's list, written
// under the write lock) and tells the observers of a success.
int qm_disk_mount(disk_entry_t* entry)
{
    const std::string device = std::string("/dev/") + entry->name;
    run({"mkdir", "-p", mount_point()});
    // Clears a mount left over at this point, which the new one would otherwise cover. The result
    // is ignored, as the command fails when nothing is mounted.
    run({"umount", "-f", "-l", mount_point()});
    if (run({"mount.ntfs-3g", device, mount_point()}) != 0 &&
        run({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", device, mount_point()}) != 0) {
        run({"rmdir", mount_point()});
        pthread_rwlock_wrlock(&disk_lock);
        ++entry->failed;
        pthread_rwlock_unlock(&disk_lock);
        // A whole disk is tried once in case it has no partition table; on
        // a stick that has one (most of them) this try fails as expected.
        if (entry->partition == 0)
            LOG_DEBUG(TAG, "disk %s has no file system of its own (%d)\n", entry->name, entry->failed);
        else
            LOG_ERROR(TAG, "disk %s mount failed (%d)\n", entry->name, entry->failed);
        return -1;
    }
    // A mount command can succeed and still give a read-only mount. That counts as a failed
    // attempt, so a partition is tried again on later passes.
    if (mounted_read_only(device)) {
        unmount_and_remove_point();
        pthread_rwlock_wrlock(&disk_lock);
        ++entry->failed;
        pthread_rwlock_unlock(&disk_lock);
        LOG_ERROR(TAG, "disk %s mounted read-only (%d)\n", entry->name, entry->failed);
        return -1;
    }
    struct statfs info = {};
    // These values stand when statfs fails: the disk then still counts as mounted, with an unknown
    // type and size 0.
    int fs_type = DISK_FS_UNKNOWN;
    uint64_t size = 0;
    if (device_io().statfs(mount_point(), &info) == 0) {
        fs_type = fs_type_of(static_cast<long>(info.f_type));
        // Both factors are widened before the product: 4,000,000 blocks of 4096 bytes make
        // 16,384,000,000, which does not fit in 32 bits.
        size = static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_bsize);
    }
    // The fields change under one lock, so a reader never sees the disk as mounted with its type
    // and size not yet filled in.
    pthread_rwlock_wrlock(&disk_lock);
    entry->failed = 0;
    entry->mounted = 1;
    entry->fs_type = fs_type;
    entry->total_size = size;
    pthread_rwlock_unlock(&disk_lock);
    LOG_INFO(TAG, "disk %s mounted\n", entry->name);
    notify(DISK_EVENT_MOUNTED, entry->name);
    return 0;
}

// Records a device and leaves the mounting to mount_pass. A name already listed is kept as it is,
// so a repeated add event does not reset its failure count.
void handle_add(const char* name)
{
    if (any_mounted()) {
        // Offered again when the mounted disk is pulled.
        LOG_INFO(TAG, "disk %s not recorded: a disk is mounted\n", name);
        return;
    }
    if (find_entry(name, nullptr) != nullptr)
        return;
    disk_entry_t entry = {};
    std::snprintf(entry.name, sizeof entry.name, "%.*s", static_cast<int>(sizeof entry.name - 1), name);
    int whole = qm_disk_entry_is_whole_disk(name);
    // 0 is a whole disk, 1 a partition and -1 a device sysfs could not settle. mount_pass tests
    // for 0 alone, so an unsettled device is treated as a partition and gets several attempts.
    entry.partition = whole;
    entry.number = whole == 0 ? 0 : partition_number(name);
    entry.kind = DISK_KIND_USB;
    entry.fs_type = DISK_FS_UNKNOWN;
    pthread_rwlock_wrlock(&disk_lock);
    qm_list_push_back(disk_list, &entry);
    pthread_rwlock_unlock(&disk_lock);
}

void handle_remove(const char* name)
{
    qm_list_node_t* node = nullptr;
    disk_entry_t* entry = find_entry(name, &node);
    if (entry == nullptr)
        return;
    bool was_mounted = entry->mounted != 0;
    if (was_mounted) {
        // No longer offered before its mount point goes: a copy asked for
        // meanwhile is refused as with no disk, never sent to a folder that
        // is being removed.
        pthread_rwlock_wrlock(&disk_lock);
        entry->mounted = 0;
        pthread_rwlock_unlock(&disk_lock);
        unmount_and_remove_point();
        LOG_INFO(TAG, "disk %s unmounted\n", name);
        notify(DISK_EVENT_UNMOUNTED, name);
    }
    pthread_rwlock_wrlock(&disk_lock);
    // Neither entry nor node may be used after this.
    qm_list_remove(disk_list, node);
    pthread_rwlock_unlock(&disk_lock);
    // Devices turned away while this one was mounted get their chance now: the repeated events are
    // handled on later turns of this task, when any_mounted no longer stops them.
    if (was_mounted)
        repeat_add_events();
}

void handle_message(const disk_thread_msg_t& message)
{
    char name[sizeof message.name];
    std::memcpy(name, message.name, sizeof name);
    name[sizeof name - 1] = '\0';
    // The name later becomes part of paths under "/dev" and "/sys/class/block", so it is checked
    // before anything is built from it.
    if (!qm_disk_name_is_valid(name)) {
        LOG_ERROR(TAG, "disk name refused: %s\n", log_safe_text(name).c_str());
        return;
    }
    if (message.removed == 0)
        handle_add(name);
    else
        handle_remove(name);
}

// Tries to mount the recorded devices, one attempt each per pass, until one is mounted.
void mount_pass()
{
    if (any_mounted())
        return;
    qm_list_node_t* node = qm_list_first(disk_list);
    while (node != qm_list_end(disk_list)) {
        // Fetched before the attempt, because the node may be removed below.
        qm_list_node_t* next = qm_list_node_next(node);
        disk_entry_t* entry = static_cast<disk_entry_t*>(qm_list_node_data(node));
        if (entry->partition != 0) {
            // failed is 0, 1, 2, 3 and 4 at the five attempts. At 5 the partition is skipped but
            // stays listed, so another add event of that name does not revive it until a remove
            // event has cleared it.
            if (entry->failed <= PARTITION_MAX_FAILURES && qm_disk_mount(entry) == 0)
                return;
        } else if (qm_disk_mount(entry) == 0) {
            return;
        } else if (starts_with_sd(entry->name)) {
            // A whole disk with a partition table has no file system of its
            // own: its partitions carry them.
            pthread_rwlock_wrlock(&disk_lock);
            qm_list_remove(disk_list, node);
            pthread_rwlock_unlock(&disk_lock);
        }
        node = next;
    }
}

// Set once the task listens and has asked for the add events of the disks
// present: a disk plugged after qm_disk_init returns then sends one add
// event, never a second one from a late start-up scan.
std::mutex scan_mutex;
std::condition_variable scan_done_signal;
bool scan_done = false;

// The list is changed only on this task, so it reads it without the lock
// and takes the write lock for each change.
void disk_routine(thread_t* thread, void* /*arg*/)
{
    // Registered before the events are repeated, or the answers would be missed. The thread goes
    // along as user, which tells the callback where to post.
    qm_uevent_register(qm_disk_uevent_callback, thread);
    LOG_INFO(TAG, "disk_entry_scan\n");
    repeat_add_events();
    {
        std::lock_guard<std::mutex> lock(scan_mutex);
        scan_done = true;
    }
    scan_done_signal.notify_all();
    while (!qm_tpool_thread_cancelled(thread)) {
        disk_thread_msg_t message;
        // 0 means a message was taken. Without one the turn still goes on to mount_pass, so failed
        // partitions are retried with no new event.
        if (qm_tpool_thread_try_recv(thread, &message) == 0)
            handle_message(message);
        mount_pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(DISK_PASS_MS));
    }
}

} // namespace

// Accepts "sd", at least one small letter, then optional digits: "sda" and "sdb12" pass, while
// "sd1", "sda1x", names with a slash and null do not.
bool qm_disk_name_is_valid(const char* name)
{
    if (name == nullptr || !starts_with_sd(name))
        return false;
    size_t i = 2;
    size_t letters = 0;
    while (name[i] >= 'a' && name[i] <= 'z') {
        ++i;
        ++letters;
    }
    while (name[i] >= '0' && name[i] <= '9')
        ++i;
    // i is the name's length here, so the last test leaves room for the terminating zero in the
    // entry's name field.
    return letters > 0 && name[i] == '\0' && i < sizeof(disk_entry_t::name);
}

// Returns 0 for a whole disk, 1 for a partition and -1 when it cannot tell, so the result is not a
// truth value. It looks at the folder above the device in the link's target: ".../block/sda" has
// "block" there and gives 0, ".../block/sda/sda1" has "sda" and gives 1.
int qm_disk_entry_is_whole_disk(const char* name)
{
    std::string entry = std::string("/sys/class/block/") + name;
    if (!device_io().is_directory(entry))
        return -1;
    std::string target;
    if (!device_io().read_link(entry, &target)) {
        std::printf("disk_entry_read_link failed %s\n", entry.c_str());
        return -1;
    }
    size_t last = target.find_last_of('/');
    // With the last slash at position 0, last - 1 would wrap round and search the whole text
    // again, so that case counts as having no previous slash.
    size_t previous = last == std::string::npos || last == 0 ? std::string::npos : target.find_last_of('/', last - 1);
    if (last == std::string::npos || previous == std::string::npos) {
        std::printf("disk_get_prev_name failed %s\n", target.c_str());
        return -1;
    }
    return target.compare(previous + 1, last - previous - 1, "block") == 0 ? 0 : 1;
}

// Turns add and remove events of disks and partitions into messages and drops the rest. It leaves
// the list alone, which is why it may run on a thread other than the disk task.
void qm_disk_uevent_callback(void* event, void* user)
{
    const qm_uevent_t* uevent = static_cast<const qm_uevent_t*>(event);
    if (std::strstr(uevent->devtype, "disk") == nullptr && std::strstr(uevent->devtype, "partition") == nullptr)
        return;
    disk_thread_msg_t message = {};
    if (std::strcmp(uevent->action, "add") == 0)
        message.removed = 0;
    else if (std::strcmp(uevent->action, "remove") == 0)
        message.removed = 1;
    else
        return;
    std::snprintf(message.name, sizeof message.name, "%s", uevent->devname);
    qm_tpool_send(static_cast<thread_t*>(user), &message);
}

// The list and the callback must exist before the task starts, since the task uses both at once.
// Returns after the start-up scan has asked for its events, not after a disk has been mounted.
void qm_disk_init(void)
{
    QM_ASSERT(qm_list_create(&disk_list, sizeof(disk_entry_t)) == 0);
    QM_ASSERT(qm_callback_create(&disk_callback) == 0);
    QM_ASSERT(qm_tpool_create_thread(&disk_thread, disk_routine, NULL, sizeof(disk_thread_msg_t), 32, 0, 0) == 0);
    QM_ASSERT(qm_tpool_wait_started(disk_thread, 0) == 1);
    std::unique_lock<std::mutex> lock(scan_mutex);
    // The predicate covers a scan that was over before this wait began, when the signal had
    // already gone by.
    scan_done_signal.wait(lock, [] { return scan_done; });
}

// Unregisters first, so no event is posted to a thread that is being destroyed, then waits for the
// task before the observers and the list go.
void qm_disk_deinit(void)
{
    if (disk_thread != nullptr) {
        qm_uevent_unregister(qm_disk_uevent_callback, disk_thread);
        qm_tpool_cancel_thread(disk_thread);
        qm_tpool_wait_finished(disk_thread, 0);
        qm_tpool_destroy_thread(&disk_thread);
    }
    if (disk_callback != nullptr)
        qm_callback_destroy(&disk_callback);
    // The write lock waits for queries in progress before the list is destroyed.
    pthread_rwlock_wrlock(&disk_lock);
    if (disk_list != nullptr)
        qm_list_destroy(&disk_list);
    for (int& number : current_number)
        number = 0;
    pthread_rwlock_unlock(&disk_lock);
    std::lock_guard<std::mutex> lock(scan_mutex);
    // Cleared so that a later qm_disk_init waits for its own scan.
    scan_done = false;
}

// Builds a path on the current disk, or the mount point itself when name is null. A path that does
// not fit is never handed out cut: "/mnt/exUDISK/a.txt" has 18 characters, so a size of 18 gives
// -1 and an empty buffer, and 19 is enough.
int qm_disk_get_current_path(int kind, const char* name, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    if (kind < 0 || kind >= DISK_KIND_COUNT)
        return -1;
    int result = -1;
    pthread_rwlock_rdlock(&disk_lock);
    if (disk_list != nullptr) {
        for (qm_list_node_t* node = qm_list_first(disk_list); node != qm_list_end(disk_list);
             node = qm_list_node_next(node)) {
            const disk_entry_t* entry = static_cast<const disk_entry_t*>(qm_list_node_data(node));
            if (entry->kind != kind || entry->number != current_number[kind])
                continue;
            if (entry->mounted) {
                int n = name != nullptr ? std::snprintf(buffer, size, "/mnt/%s/%s", MOUNT_NAME, name)
                                        : std::snprintf(buffer, size, "/mnt/%s", MOUNT_NAME);
                if (n >= 0 && static_cast<size_t>(n) < size)
                    result = 0;
                else
                    buffer[0] = '\0';
            }
            break;
        }
    }
    pthread_rwlock_unlock(&disk_lock);
    return result;
}

// Gives 0 for a kind out of range, before initialisation and when no entry has the current number.
int qm_disk_is_current_mounted(int kind)
{
    if (kind < 0 || kind >= DISK_KIND_COUNT)
        return 0;
    int mounted = 0;
    pthread_rwlock_rdlock(&disk_lock);
    if (disk_list != nullptr) {
        for (qm_list_node_t* node = qm_list_first(disk_list); node != qm_list_end(disk_list);
             node = qm_list_node_next(node)) {
            const disk_entry_t* entry = static_cast<const disk_entry_t*>(qm_list_node_data(node));
            if (entry->kind == kind && entry->number == current_number[kind]) {
                mounted = entry->mounted;
                break;
            }
        }
    }
    pthread_rwlock_unlock(&disk_lock);
    return mounted;
}

int qm_disk_register_callback(qm_callback_fn function, void* user)
{
    // As the Wi-Fi and network modules do: refused before the module runs.
    return disk_callback != nullptr ? qm_callback_register(disk_callback, function, user) : -1;
}

// Does nothing while the module is not running.
void qm_disk_unregister_callback(qm_callback_fn function, void* user)
{
    if (disk_callback != nullptr)
        qm_callback_unregister(disk_callback, function, user);
}

// Copies a snapshot under the read lock. The return counts the whole list: with 3 entries and max
// 2, two are copied and 3 is returned, so a caller can tell that some were left out. With max 0
// nothing is written.
int qm_disk_entries(disk_entry_t* entries, int max)
{
    int count = 0;
    pthread_rwlock_rdlock(&disk_lock);
    if (disk_list != nullptr) {
        for (qm_list_node_t* node = qm_list_first(disk_list); node != qm_list_end(disk_list);
             node = qm_list_node_next(node), ++count)
            if (count < max)
                entries[count] = *static_cast<const disk_entry_t*>(qm_list_node_data(node));
    }
    pthread_rwlock_unlock(&disk_lock);
    return count;
}
