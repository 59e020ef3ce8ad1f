#include "platform/durable_file.h"

#include "platform/device_path.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long> fault_after_bytes{-1};

std::string parent_of(const std::string& host_path)
{
    size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return host_path.substr(0, slash);
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void sync_folder(const std::string& host_folder)
{
    int dir = ::open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

void durable_file_inject_fault_after(long bytes)
{
    fault_after_bytes.store(bytes);
}

void durable_sync_parent(const std::string& path)
{
    sync_folder(parent_of(device_path(path)));
}

bool durable_write_file(const std::string& path, const std::string& content)
{
    const std::string target = device_path(path);
    std::string temp = target + ".tmp-XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return false;

    size_t to_write = content.size();
    long fault = fault_after_bytes.exchange(-1);
    bool ok = true;
    if (fault >= 0 && static_cast<size_t>(fault) < to_write) {
        to_write = static_cast<size_t>(fault);
        ok = false;
    }
    ok = write_all(fd, content.data(), to_write) && ok;
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    sync_folder(parent_of(target));
    return true;
}

bool durable_copy_file(const std::string& src, const std::string& dst)
{
    std::ifstream in(device_path(src), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    return durable_write_file(dst, content.str());
}
