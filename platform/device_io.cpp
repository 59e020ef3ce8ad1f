/*
 * Carries out each device operation with system calls, after device_path has mapped every path
 * passed in. Failures mostly come back as the calls give them, -1 with errno, so errno is saved
 * where a close follows. Callers reach the object through device_io(), which picks the installed
 * replacement or else the built-in one; set_device_io swaps the replacement without a lock. Touch
 * panels go through tslib instead and come back as an object that closes itself.
 */
#include "platform/device_io.h"

#include "platform/device_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <tslib.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Owns the replacement; null means system_io answers.
std::unique_ptr<DeviceIo> installed;
DeviceIo system_io;

// Owns the tslib handle: it is closed with this object, so nothing else may close it.
class TslibTouchInput : public TouchInput {
public:
    explicit TslibTouchInput(tsdev* device) : device_(device) {}
    ~TslibTouchInput() override { ts_close(device_); }

    bool read(TouchSample* sample) override
    {
        ts_sample raw;
        // Zero samples and a tslib error both give false, and *sample then keeps its old values.
        if (ts_read(device_, &raw, 1) != 1)
            return false;
        sample->x = raw.x;
        sample->y = raw.y;
        sample->pressure = static_cast<int>(raw.pressure);
        return true;
    }

private:
    tsdev* device_;
};

} // namespace

int DeviceIo::open(const char* device, int flags)
{
    return ::open(device_path(device).c_str(), flags);
}

int DeviceIo::socket(int domain, int type, int protocol)
{
    // Close-on-exec is added for the caller, so a program started later does not inherit the
    // socket.
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int DeviceIo::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}

ssize_t DeviceIo::sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t to_length)
{
    return ::sendto(fd, data, length, flags, to, to_length);
}

ssize_t DeviceIo::recvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* from_length)
{
    return ::recvfrom(fd, data, length, flags, from, from_length);
}

int DeviceIo::poll(pollfd* fds, nfds_t count, int timeout_ms)
{
    return ::poll(fds, count, timeout_ms);
}

WifiLibrary* DeviceIo::wifi_library()
{
    return nullptr;
}

BluetoothLibrary* DeviceIo::bt_library()
{
    return nullptr;
}

std::string DeviceIo::interface_binding(const std::string& ifname)
{
    // With the "if!" prefix curl takes the name as an interface only and never looks it up as a
    // host.
    return "if!" + ifname;
}

std::string DeviceIo::http_connect_to()
{
    return "";
}

int DeviceIo::close(int fd)
{
    return ::close(fd);
}

int DeviceIo::ioctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

void* DeviceIo::mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int DeviceIo::munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

int DeviceIo::wait_readable(int fd, int timeout_ms)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    // A hang-up or an error on the descriptor also counts as ready, as poll reports those unasked.
    if (ready <= 0)
        return ready;
    return 1;
}

std::vector<std::string> DeviceIo::list_dir(const char* device_dir, bool* ok)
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
    // readdir gives no fixed order. The sort is by bytes, so "event10" comes before "event2".
    std::sort(names.begin(), names.end());
    return names;
}

bool DeviceIo::read_file(const std::string& device_file, size_t max_bytes, std::string* content)
{
    int fd = ::open(device_path(device_file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content->assign(max_bytes, '\0');
    ssize_t n = ::read(fd, &(*content)[0], max_bytes);
    ::close(fd);
    // Cuts the string to what one read delivered; a failed read leaves it empty and still returns
    // true.
    content->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return true;
}

int DeviceIo::write_file(const std::string& device_file, const void* bytes, size_t length)
{
    int fd = ::open(device_path(device_file).c_str(), O_WRONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t written = ::write(fd, bytes, length);
    int saved = errno;
    ::close(fd);
    if (written == static_cast<ssize_t>(length))
        return 0;
    // A short write sets no errno, so 3 bytes taken of 4 is reported as EIO.
    errno = written < 0 ? saved : EIO;
    return -1;
}

bool DeviceIo::read_link(const std::string& device_file, std::string* target)
{
    char buffer[4096];
    ssize_t n = ::readlink(device_path(device_file).c_str(), buffer, sizeof buffer);
    // readlink cuts a long target silently, so a completely filled buffer may hold only part of
    // one and counts as failure.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
        return false;
    target->assign(buffer, static_cast<size_t>(n));
    return true;
}

bool DeviceIo::is_directory(const std::string& device_file)
{
    struct stat info;
    return ::stat(device_path(device_file).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int DeviceIo::statfs(const std::string& device_dir, struct statfs* info)
{
    return ::statfs(device_path(device_dir).c_str(), info);
}

int DeviceIo::uevent_open()
{
    int fd = ::socket(PF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    // Port 0 lets the kernel pick a free one; only the kernel's own group,
    // so no user process's rebroadcast reaches the listener.
    struct sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;
    address.nl_groups = UEVENT_KERNEL_GROUP;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

ssize_t DeviceIo::uevent_receive(int fd, char* buffer, size_t size, UeventSender* sender)
{
    struct sockaddr_nl from = {};
    socklen_t from_length = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&from), &from_length);
    if (n < 0)
        return -1;
    // Without a full netlink address the sender is unknown. Port 0 would pass for the kernel, so
    // the highest port and no groups are given instead.
    if (from_length < sizeof from || from.nl_family != AF_NETLINK) {
        sender->port = UINT32_MAX;
        sender->groups = 0;
    } else {
        sender->port = from.nl_pid;
        sender->groups = from.nl_groups;
    }
    return n;
}

std::unique_ptr<TouchInput> DeviceIo::open_touch(const std::string& device)
{
    tsdev* opened = ts_setup(device_path(device).c_str(), 1);
    if (opened == nullptr)
        return nullptr;
    return std::make_unique<TslibTouchInput>(opened);
}

DeviceIo& device_io()
{
    // Looked up at each call: a reference kept across set_device_io still names the replaced
    // object, which lives only as long as the pointer handed back.
    return installed != nullptr ? *installed : system_io;
}

std::unique_ptr<DeviceIo> set_device_io(std::unique_ptr<DeviceIo> io)
{
    // After the swap io holds the former replacement, or null if there was none; passing that back
    // restores the earlier state.
    std::swap(installed, io);
    return io;
}
