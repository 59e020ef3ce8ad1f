#include "params/config_storage.h"

#include "host/config_file.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_device_text(const std::string& path, std::string* text)
{
    // Only a regular file counts: a folder or a device where a configuration
    // should be reads as nothing, which must not pass for an empty file.
    int fd = device_open_resolved(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string content;
    char buffer[8192];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        else if (got == 0)
            break;
        else
            content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (ok)
        *text = std::move(content);
    return ok;
}

std::string config_version(const ConfigFile& config)
{
    return config.read_string("system", "device_cfg_version", "0.0.0");
}

bool replace_file(const std::string& src, const std::string& dst)
{
    std::string content;
    return read_device_text(src, &content) && durable_write_file(dst, content);
}

void sync_storage()
{
    ::sync();
}
