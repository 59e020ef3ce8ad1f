#include "platform/sysfs_write.h"

#include "platform/device_path.h"

#include <fcntl.h>
#include <unistd.h>

int qm_write_file(const char* path, const void* bytes, size_t length)
{
    int fd = ::open(device_path(path).c_str(), O_WRONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t written = ::write(fd, bytes, length);
    ::close(fd);
    return written == static_cast<ssize_t>(length) ? 0 : -1;
}
