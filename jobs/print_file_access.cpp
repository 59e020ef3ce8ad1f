#include "jobs/print_file_access.h"

#include "platform/device_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const STORAGE_ROOTS[] = {"/mnt/UDISK/", "/mnt/exUDISK/"};

bool below_storage_root(const std::string& device)
{
    for (const char* root : STORAGE_ROOTS) {
        std::string prefix(root);
        if (device.size() > prefix.size() && device.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

std::string print_file_resolved_path(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return "";
    std::string host = device_resolved_path(path);
    std::string root = device_root();
    if (host.empty() || host.compare(0, root.size(), root) != 0)
        return "";
    std::string device = host.substr(root.size());
    if (device.empty() || device[0] != '/')
        device = "/" + device;
    return below_storage_root(device) ? device : "";
}

PrintFileOpen open_print_file(const std::string& path)
{
    PrintFileOpen result;
    result.device_path = print_file_resolved_path(path);
    if (result.device_path.empty()) {
        result.refused = true;
        return result;
    }
    // Non-blocking, so that a FIFO put there cannot hold the host thread in
    // open(); the last part is not followed, since it was resolved above.
    int fd = ::open(device_path(result.device_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A link swapped in after the check is refused like any other.
        result.refused = errno == ELOOP;
        return result;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result.refused = true;
        return result;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.fd = fd;
    return result;
}
