/*
 * Opens, controls, maps and closes device nodes, and plays the kernel's part itself when the
 * device root is simulated, with ordinary files and local sockets behind the same calls. Opening a
 * simulated file records its kind by descriptor; a later ioctl looks that entry up and fills in
 * the caller's record, or remembers a selected window that the next mmap turns into a file offset.
 * The order for a sharespace is therefore open, select, map. The table of descriptors is shared by
 * all threads and guarded by sim_lock. Failures look like those of the system calls: -1 or
 * MAP_FAILED, with errno set.
 */
#include "mcu/link/dsp_device.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>

namespace {

enum class SimKind { plain, kbuf_manager, sharespace, rpmsg_ctrl };

struct SimDescriptor {
    SimKind kind = SimKind::plain;
    // Set by the select ioctl and read by dsp_dev_mmap; until a selection is made, window 0 is
    // mapped.
    int selected_window = 0;
};

std::mutex sim_lock;
std::map<int, SimDescriptor> sim_descriptors;

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Compares the device name the caller passed, not the translated path, so the result does not
// depend on where the simulated root lies.
SimKind kind_of_device(const char* device)
{
    if (std::strcmp(device, "/dev/dsp_debug") == 0)
        return SimKind::sharespace;
    if (starts_with(device, "/dev/kbuf-mgr-"))
        return SimKind::kbuf_manager;
    if (starts_with(device, "/dev/rpmsg_ctrl"))
        return SimKind::rpmsg_ctrl;
    return SimKind::plain;
}

int connect_seqpacket(const std::string& path, int flags)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero too, so a length equal to the array's size is
    // already too long.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int type = SOCK_SEQPACKET | SOCK_CLOEXEC;
    if (flags & O_NONBLOCK)
        type |= SOCK_NONBLOCK;
    int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        // close may overwrite errno, and the caller needs the reason connect failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The name becomes part of a file name, so a slash is refused. At most 31 characters pass: strnlen
// gives 32 when no terminator lies within the field, and the && order keeps strchr and strcmp from
// running on such a name.
bool valid_buffer_name(const char* name)
{
    size_t length = strnlen(name, 32);
    return length > 0 && length < 32 && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0
           && std::strcmp(name, "..") != 0;
}

// A fresh buffer: the mapping device holds len zero bytes. The file is never
// shortened, so a simulator that still maps an earlier buffer keeps valid pages.
int sim_create_buffer(kbuf_record* record)
{
    if (!valid_buffer_name(record->name) || record->len == 0 || record->len > 16 * 1024 * 1024) {
        errno = EINVAL;
        return -1;
    }
    std::string path = device_path(sim_kbuf_map_device(0, record->name));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    // Only grows the file. With a file of 8192 bytes and a request for 4096, the size stays 8192
    // and just the first 4096 bytes are cleared.
    if (ok && static_cast<uint64_t>(st.st_size) < record->len)
        ok = ::ftruncate(fd, record->len) == 0;
    static const char zeros[4096] = {};
    // Clears in pieces and advances by what was really written, so a short write is continued. A
    // length of 10000 takes writes of 4096, 4096 and 1808 bytes when none is short.
    for (uint32_t done = 0; ok && done < record->len;) {
        size_t chunk = std::min<size_t>(sizeof(zeros), record->len - done);
        ssize_t n = ::pwrite(fd, zeros, chunk, done);
        ok = n > 0;
        done += ok ? static_cast<uint32_t>(n) : 0;
    }
    int saved = errno;
    ::close(fd);
    if (!ok) {
        errno = saved;
        return -1;
    }
    // The record is filled in only after the file is ready, so a failed call leaves these fields
    // as the caller had them.
    record->minor = 0;
    record->phys_addr = SIM_KBUF_PHYS_BASE;
    record->kernel_va = SIM_KBUF_KERNEL_VA;
    return 0;
}

int sim_get_buffer(kbuf_record* record)
{
    if (!valid_buffer_name(record->name)) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::stat(device_path(sim_kbuf_map_device(0, record->name)).c_str(), &st) != 0)
        return -1;
    record->minor = 0;
    // The length is the file's size, which can exceed the length last asked for, because creating
    // a smaller buffer does not shorten the file.
    record->len = static_cast<uint32_t>(st.st_size);
    record->phys_addr = SIM_KBUF_PHYS_BASE;
    record->kernel_va = SIM_KBUF_KERNEL_VA;
    return 0;
}

// Runs with sim_lock held by dsp_dev_ioctl, since it may change the descriptor's entry. The record
// type behind arg follows from the device kind, so the kind is settled before any cast.
int sim_ioctl(SimDescriptor* descriptor, unsigned long request, void* arg)
{
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (descriptor->kind) {
    case SimKind::kbuf_manager: {
        auto* record = static_cast<kbuf_record*>(arg);
        if (request == KBUF_IOCTL_CREATE_BUF)
            return sim_create_buffer(record);
        if (request == KBUF_IOCTL_GET_BUF)
            return sim_get_buffer(record);
        if (request == KBUF_IOCTL_DESTROY_BUF) {
            // Destroying leaves the file in place; the record only has to carry a non-zero
            // physical address.
            if (record->phys_addr != 0)
                return 0;
            errno = EINVAL;
            return -1;
        }
        break;
    }
    case SimKind::sharespace: {
        auto* record = static_cast<sharespace_record*>(arg);
        if (request == SHARESPACE_IOCTL_GET_WINDOWS) {
            for (int i = 0; i < SIM_SHARESPACE_WINDOWS; ++i)
                record->window_addr[i] = SIM_SHARESPACE_PHYS_BASE + i * SIM_SHARESPACE_WINDOW_SIZE;
            return 0;
        }
        if (request == SHARESPACE_IOCTL_SELECT_WINDOW) {
            // The subtraction is unsigned and wraps for an address below the base; the first
            // comparison rejects that case before the offset is used.
            uint64_t offset = record->select_addr - SIM_SHARESPACE_PHYS_BASE;
            if (record->select_addr < SIM_SHARESPACE_PHYS_BASE || offset % SIM_SHARESPACE_WINDOW_SIZE != 0
                || offset / SIM_SHARESPACE_WINDOW_SIZE >= SIM_SHARESPACE_WINDOWS) {
                errno = EINVAL;
                return -1;
            }
            // An address of base plus two window sizes, for instance, gives index 2, provided
            // there are more than two windows.
            descriptor->selected_window = static_cast<int>(offset / SIM_SHARESPACE_WINDOW_SIZE);
            return 0;
        }
        break;
    }
    case SimKind::rpmsg_ctrl:
        if (request == RPMSG_CREATE_EPT_IOCTL) {
            auto* info = static_cast<rpmsg_endpoint_info*>(arg);
            if (strnlen(info->name, sizeof(info->name)) > 0)
                return 0;
            errno = EINVAL;
            return -1;
        }
        break;
    case SimKind::plain:
        break;
    }
    // A request that the kind does not know leaves the switch by break and ends here, with the
    // errno a kernel driver gives for an unsupported ioctl.
    errno = ENOTTY;
    return -1;
}

}  // namespace

std::string sim_kbuf_map_device(int minor, const char* name)
{
    return "/dev/kbuf-map-" + std::to_string(minor) + "-" + name;
}

int dsp_dev_open(const char* device, int flags)
{
    if (!device_root_is_simulated())
        return ::open(device, flags);
    std::string path = device_path(device);
    struct stat st;
    // A socket in the file system cannot be opened with open, so it is connected instead. It gets
    // no table entry, and dsp_dev_ioctl answers ENOTTY for it.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return connect_seqpacket(path, flags);
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> guard(sim_lock);
    // Assignment replaces whatever an earlier descriptor of the same number may have left, and
    // starts again at window 0.
    sim_descriptors[fd] = SimDescriptor{kind_of_device(device), 0};
    return fd;
}

int dsp_dev_close(int fd)
{
    if (device_root_is_simulated()) {
        std::lock_guard<std::mutex> guard(sim_lock);
        // The entry goes before the descriptor is closed. In the other order, another thread could
        // be given the same number by open and have its new entry erased here.
        sim_descriptors.erase(fd);
    }
    return ::close(fd);
}

int dsp_dev_ioctl(int fd, unsigned long request, void* arg)
{
    if (!device_root_is_simulated())
        return ::ioctl(fd, request, arg);
    // Held through the whole simulated call, because the entry found must neither be erased nor
    // changed by another thread meanwhile.
    std::lock_guard<std::mutex> guard(sim_lock);
    auto found = sim_descriptors.find(fd);
    if (found == sim_descriptors.end()) {
        errno = ENOTTY;
        return -1;
    }
    return sim_ioctl(&found->second, request, arg);
}

void* dsp_dev_mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    if (device_root_is_simulated()) {
        std::lock_guard<std::mutex> guard(sim_lock);
        auto found = sim_descriptors.find(fd);
        if (found != sim_descriptors.end() && found->second.kind == SimKind::sharespace) {
            // The caller picks a window by ioctl, not by offset, and a mapping may not reach past
            // that one window.
            if (offset != 0 || length > SIM_SHARESPACE_WINDOW_SIZE) {
                errno = EINVAL;
                return MAP_FAILED;
            }
            // With window 1 selected, the mapping starts one window size into the file. A later
            // selection does not move mappings that already exist.
            offset = static_cast<off_t>(found->second.selected_window) * SIM_SHARESPACE_WINDOW_SIZE;
        }
    }
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int dsp_dev_munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

// The flag ok tells a directory that cannot be opened from one that is empty; both return no
// names.
std::vector<std::string> dsp_dev_list_dir(const char* device_dir, bool* ok)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(device_path(device_dir).c_str());
    *ok = dir != nullptr;
    if (dir == nullptr)
        return names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting gives callers the same list for the same contents.
    std::sort(names.begin(), names.end());
    return names;
}

bool dsp_dev_read_file(const std::string& device_file, size_t max_bytes, std::string* content)
{
    int fd = ::open(device_path(device_file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content->assign(max_bytes, '\0');
    ssize_t n = ::read(fd, &(*content)[0], max_bytes);
    ::close(fd);
    // A single read is made, so content is cut to what it delivered, at most max_bytes, and is
    // empty at end of file or on a read error. True means only that the file could be opened.
    content->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return true;
}
