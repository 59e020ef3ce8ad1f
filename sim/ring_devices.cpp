/*
 * Stands in for device nodes with files and a listening socket under the device root, and maps the
 * memory shared through them. publish() comes first: it makes the folders and files, maps the
 * windows and opens the socket; withdraw(), which the destructor also runs, takes them down.
 * map_buffer() turns a physical address into a buffer number, finds that buffer's node by name and
 * keeps one mapping at a time for later calls.
 */
#include "sim/ring_devices.h"

#include "sim/devices/dsp_device_stand_in.h"
#include "sim/devices/shared_memory_file.h"
#include "platform/device_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* manager_device = "/dev/kbuf-mgr-0";
constexpr const char* window_device = "/dev/dsp_debug";
constexpr const char* control_device = "/dev/rpmsg_ctrl0";
constexpr const char* endpoint_device = "/dev/rpmsg0";
constexpr const char* endpoint_entry = "/sys/class/rpmsg/rpmsg0";
constexpr size_t window_file_size = SIM_SHARESPACE_WINDOWS * SIM_SHARESPACE_WINDOW_SIZE;

// Creates or empties the file, writes the content, then extends it to `size` with zero bytes; a
// `size` no larger than the content adds nothing.
bool write_file(const std::string& device, const std::string& content, size_t size)
{
    int fd = ::open(device_path(device).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (ok && size > content.size())
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

int listen_seqpacket(const std::string& path, std::string* error)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating null must fit in sun_path.
    if (path.size() >= sizeof(address.sun_path)) {
        *error = "device root too long for a socket path: " + path;
        return -1;
    }
    // A socket file left at this path would make bind() fail with "address in use", so it is
    // unlinked first.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fd, 4) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The mapping device of buffer `minor` ("/dev/kbuf-map-<minor>-<name>").
std::string find_buffer_device(int minor)
{
    // The closing dash keeps buffer 1 from matching "kbuf-map-10-".
    std::string prefix = "kbuf-map-" + std::to_string(minor) + "-";
    DIR* dir = ::opendir(device_path("/dev").c_str());
    std::string found;
    if (dir == nullptr)
        return found;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            found = std::string("/dev/") + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

RingDevices::~RingDevices()
{
    withdraw();
}

bool RingDevices::publish(std::string* error)
{
    if (!device_make_dirs("/dev") || !device_make_dirs(endpoint_entry)) {
        *error = "cannot create the device folders under " + device_root();
        return false;
    }
    // Set before the first file is made, so that withdraw() also clears up after a publish() that
    // fails halfway.
    published_ = true;
    if (!write_file(manager_device, "", 0) || !write_file(control_device, "", 0)
        || !write_file(std::string(endpoint_entry) + "/name", "msgbox_demo\n", 0)) {
        *error = "cannot create the device files under " + device_root();
        return false;
    }
    // The windows (and the ring buffer the host makes beside them) live in memory.
    std::string not_in_memory;
    if (!sim_shared_memory_publish(window_device, window_file_size, true, &not_in_memory)) {
        std::printf("mcu-sim: %s; the shared pages are a file under the root, so their writers may wait on "
                    "the disk\n",
                    not_in_memory.c_str());
        if (!write_file(window_device, "", window_file_size)) {
            *error = "cannot create the shared windows under " + device_root();
            return false;
        }
    }
    int fd = ::open(device_path(window_device).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the shared windows";
        return false;
    }
    // The mapping outlives the descriptor, which can be closed at once; MAP_SHARED makes writes
    // visible to others that map the same file.
    void* windows = ::mmap(nullptr, window_file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (windows == MAP_FAILED) {
        *error = "cannot map the shared windows";
        return false;
    }
    windows_ = static_cast<uint8_t*>(windows);
    listen_fd_ = listen_seqpacket(device_path(endpoint_device), error);
    return listen_fd_ >= 0;
}

void RingDevices::withdraw()
{
    // Makes a second call harmless, such as the destructor's after an explicit withdraw().
    if (!published_)
        return;
    published_ = false;
    unmap_buffer();
    if (windows_ != nullptr)
        ::munmap(windows_, window_file_size);
    windows_ = nullptr;
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
    // Closing a Unix socket leaves its file behind, so the endpoint's path is removed as well.
    for (const char* device : {endpoint_device, manager_device, control_device})
        device_remove(device);
    sim_shared_memory_remove(window_device);
    device_remove(std::string(endpoint_entry) + "/name");
    device_remove(endpoint_entry);
    // The node's full name is not kept here, so it is searched for by its number.
    std::string buffer = find_buffer_device(0);
    if (!buffer.empty())
        sim_shared_memory_remove(buffer);
}

uint8_t* RingDevices::map_buffer(uint32_t phys, uint32_t* base, uint32_t* length)
{
    if (phys < SIM_KBUF_PHYS_BASE)
        return nullptr;
    // Division rounds down, so an address anywhere inside a stride gives the same number, and the
    // base is rebuilt from that number.
    int minor = static_cast<int>((phys - SIM_KBUF_PHYS_BASE) / SIM_KBUF_PHYS_STRIDE);
    *base = SIM_KBUF_PHYS_BASE + static_cast<uint32_t>(minor) * SIM_KBUF_PHYS_STRIDE;
    if (buffer_ != nullptr && minor == 0) {
        *length = buffer_length_;
        return buffer_;
    }
    std::string device = find_buffer_device(minor);
    if (device.empty())
        return nullptr;
    int fd = ::open(device_path(device).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void* mapped = MAP_FAILED;
    // A file under 8192 bytes is not mapped; `mapped` then stays MAP_FAILED and takes the same
    // exit as a failed mmap().
    if (::fstat(fd, &st) == 0 && st.st_size >= 8192)
        mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return nullptr;
    // The old mapping is dropped only once the new one exists, so a failed lookup leaves it
    // usable; after success, pointers into the old one are invalid.
    unmap_buffer();
    buffer_ = static_cast<uint8_t*>(mapped);
    buffer_length_ = static_cast<uint32_t>(st.st_size);
    *length = buffer_length_;
    return buffer_;
}

void RingDevices::unmap_buffer()
{
    // munmap() needs the length of the mapping, so both fields are cleared only afterwards; with
    // nothing mapped the call changes nothing.
    if (buffer_ != nullptr)
        ::munmap(buffer_, buffer_length_);
    buffer_ = nullptr;
    buffer_length_ = 0;
}
