#include "platform/device_io.h"

#include "platform/device_path.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <tslib.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::unique_ptr<DeviceIo> installed;
DeviceIo system_io;

class TslibTouchInput : public TouchInput {
public:
    explicit TslibTouchInput(tsdev* device) : device_(device) {}
    ~TslibTouchInput() override { ts_close(device_); }

    bool read(TouchSample* sample) override
    {
        ts_sample raw;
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

std::string DeviceIo::interface_binding(const std::string& ifname)
{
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
    content->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return true;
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
    return installed != nullptr ? *installed : system_io;
}

void set_device_io(std::unique_ptr<DeviceIo> io)
{
    installed = std::move(io);
}
