/*
 * Plays the DSP link's kernel devices with ordinary files and a local socket. A device path is
 * first sorted into a kind, and sim_dsp_ioctl uses that kind to pick which requests it answers.
 * Buffer requests create or look up the file behind a mapping device, while window selection only
 * records an index for the caller to keep. Failures follow the system call convention of -1 with
 * errno set.
 */
#include "sim/devices/dsp_device_stand_in.h"

#include "sim/devices/shared_memory_file.h"

#include "mcu/ring/dsp_device.h"
#include "platform/device_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// The buffer manager and the rpmsg control device match by prefix, so any number after it is
// accepted; the others must match in full.
SimDeviceKind sim_device_kind(const char* device)
{
    if (std::strcmp(device, "/dev/dsp_debug") == 0)
        return SimDeviceKind::sharespace;
    if (starts_with(device, "/dev/kbuf-mgr-"))
        return SimDeviceKind::kbuf_manager;
    if (starts_with(device, "/dev/rpmsg_ctrl"))
        return SimDeviceKind::rpmsg_ctrl;
    if (std::strcmp(device, "/dev/fb0") == 0)
        return SimDeviceKind::framebuffer;
    if (std::strcmp(device, "/dev/watchdog") == 0)
        return SimDeviceKind::watchdog;
    return SimDeviceKind::plain;
}

int sim_connect_seqpacket(const std::string& path, int flags)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path has to fit with its closing zero, hence >= and not >; a longer one is refused, not
    // cut to some other socket's path.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int type = SOCK_SEQPACKET | SOCK_CLOEXEC;
    // With O_NONBLOCK the connect below is non-blocking too, not just the later reads and writes.
    if (flags & O_NONBLOCK)
        type |= SOCK_NONBLOCK;
    int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        // close may change errno, so the reason connect failed is kept across it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

namespace {

bool valid_buffer_name(const char* name)
{
    // The name becomes part of a file name, so a slash is refused. strnlen stops at 32, so a name
    // with no closing zero in its first 32 bytes gives 32 and is refused before strchr could run
    // past it.
    size_t length = strnlen(name, 32);
    return length > 0 && length < 32 && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0
           && std::strcmp(name, "..") != 0;
}

// A fresh buffer: the mapping device holds len zero bytes. The file is never
// shortened, so a simulator that still maps an earlier buffer keeps valid pages.
int sim_create_buffer(kbuf_record* record)
{
    // Accepts lengths from 1 byte to 16 MiB.
    if (!valid_buffer_name(record->name) || record->len == 0 || record->len > 16 * 1024 * 1024) {
        errno = EINVAL;
        return -1;
    }
    const std::string device = sim_kbuf_map_device(0, record->name);
    std::string path = device_path(device);
    // Beside the shared windows: in memory when the simulator put them there.
    std::string not_in_memory;
    // Published only when the file is not there yet. The result is not checked because the open
    // below creates a plain file if nothing was put in place.
    if (::access(path.c_str(), F_OK) != 0 && sim_shared_memory_published("/dev/dsp_debug"))
        sim_shared_memory_publish(device, record->len, false, &not_in_memory);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    // Only ever grows the file; cutting it would make another process's access to the lost pages
    // fault.
    if (ok && static_cast<uint64_t>(st.st_size) < record->len)
        ok = ::ftruncate(fd, record->len) == 0;
    static const char zeros[4096] = {};
    // Clears exactly len bytes in chunks of up to 4096, going on from wherever a short write
    // stopped. For 5000 bytes that is 4096 and then 904.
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
    record->minor = 0;
    record->phys_addr = SIM_KBUF_PHYS_BASE;
    record->kernel_va = SIM_KBUF_KERNEL_VA;
    return 0;
}

// Finds a buffer made earlier and fills in its record; the length is taken from the size of the
// file, and a missing file fails with stat's errno.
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
    record->len = static_cast<uint32_t>(st.st_size);
    record->phys_addr = SIM_KBUF_PHYS_BASE;
    record->kernel_va = SIM_KBUF_KERNEL_VA;
    return 0;
}

} // namespace

int sim_dsp_ioctl(SimDeviceKind kind, int* selected_window, unsigned long request, void* arg)
{
    // Checked before the kind and the request, so a null argument gives EFAULT even for a request
    // that would otherwise be unknown.
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (kind) {
    case SimDeviceKind::kbuf_manager: {
        auto* record = static_cast<kbuf_record*>(arg);
        if (request == KBUF_IOCTL_CREATE_BUF)
            return sim_create_buffer(record);
        if (request == KBUF_IOCTL_GET_BUF)
            return sim_get_buffer(record);
        // Nothing is removed: the file stays, so mappings of it held elsewhere remain usable. Only
        // a record that carries a physical address is accepted.
        if (request == KBUF_IOCTL_DESTROY_BUF) {
            if (record->phys_addr != 0)
                return 0;
            errno = EINVAL;
            return -1;
        }
        break;
    }
    case SimDeviceKind::sharespace: {
        auto* record = static_cast<sharespace_record*>(arg);
        if (request == SHARESPACE_IOCTL_GET_WINDOWS) {
            for (int i = 0; i < SIM_SHARESPACE_WINDOWS; ++i)
                record->window_addr[i] = SIM_SHARESPACE_PHYS_BASE + i * SIM_SHARESPACE_WINDOW_SIZE;
            return 0;
        }
        if (request == SHARESPACE_IOCTL_SELECT_WINDOW) {
            // The offset means something only if the address is not below the base, which the
            // condition tests first. Base + 8192 selects window 2; base + 100 is not on a window's
            // start and base + 12288 is past the last window, so both give EINVAL and leave the
            // selection as it was.
            uint64_t offset = record->select_addr - SIM_SHARESPACE_PHYS_BASE;
            if (record->select_addr < SIM_SHARESPACE_PHYS_BASE || offset % SIM_SHARESPACE_WINDOW_SIZE != 0
                || offset / SIM_SHARESPACE_WINDOW_SIZE >= SIM_SHARESPACE_WINDOWS) {
                errno = EINVAL;
                return -1;
            }
            *selected_window = static_cast<int>(offset / SIM_SHARESPACE_WINDOW_SIZE);
            return 0;
        }
        break;
    }
    case SimDeviceKind::rpmsg_ctrl:
        if (request == RPMSG_CREATE_EPT_IOCTL) {
            auto* info = static_cast<rpmsg_endpoint_info*>(arg);
            if (strnlen(info->name, sizeof(info->name)) > 0)
                return 0;
            errno = EINVAL;
            return -1;
        }
        break;
    case SimDeviceKind::plain:
    case SimDeviceKind::framebuffer:
    case SimDeviceKind::watchdog:
        break;
    }
    // Reached by every request that its kind does not know, as a driver answers an ioctl it lacks.
    errno = ENOTTY;
    return -1;
}

std::string sim_kbuf_map_device(int minor, const char* name)
{
    return "/dev/kbuf-map-" + std::to_string(minor) + "-" + name;
}
