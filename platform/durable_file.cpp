#include "platform/durable_file.h"

#include "platform/device_io.h"
#include "platform/device_path.h"

#include <atomic>
#include <cerrno>
#include <climits>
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

// Follows a chain of symbolic links at a relative path to the file they
// name, so that the link stays a link and its target gets the new content. A
// dangling link names the file to create. Gives up (false) on a loop.
// Device paths are resolved by device_resolved_path, which also keeps every
// link inside the device root.
bool resolve_relative_links(std::string& host_path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(host_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(host_path.c_str(), &link[0], link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return false;
        link.resize(static_cast<size_t>(n));
        // An absolute target names a device path: under a stand-in root it
        // lies inside that root, as every other device path does.
        host_path = link[0] == '/' ? device_path(link) : parent_of(host_path) + "/" + link;
    }
    return false;
}

// The mode the new file gets: the replaced file's, or the usual one for a new file.
mode_t mode_to_keep(const std::string& host_path)
{
    struct stat info;
    if (::stat(host_path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 07777;
    return 0644;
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

void durable_file_inject_fault_after(long bytes)
{
    fault_after_bytes.store(bytes);
}

void durable_sync_parent(const std::string& path)
{
    sync_folder(parent_of(device_path(path)));
}

namespace {

// Writes a temporary file beside the target and renames it over the target;
// `force` puts the content and the folder on storage as well.
bool replace_through_temporary(const std::string& path, const std::string& content, DurableAccess access,
                               bool force)
{
    std::string target = device_resolved_path(path);
    if (target.empty() || !resolve_relative_links(target))
        return false;
    const mode_t mode = access == DurableAccess::OwnerOnly ? 0600 : mode_to_keep(target);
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
    ok = ok && ::fchmod(fd, mode) == 0 && (!force || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (force)
        sync_folder(parent_of(target));
    return true;
}

} // namespace

bool durable_write_file(const std::string& path, const std::string& content, DurableAccess access)
{
    return replace_through_temporary(path, content, access, true);
}

bool replace_file_unforced(const std::string& path, const std::string& content, DurableAccess access)
{
    return replace_through_temporary(path, content, access, false);
}

bool durable_copy_file(const std::string& src, const std::string& dst)
{
    const std::string source = device_resolved_path(src);
    if (source.empty())
        return false;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    return durable_write_file(dst, content.str());
}

std::string durable_create_temporary(const std::string& path)
{
    static const std::string suffix = ".tmp-XXXXXX";
    if (path.empty() || device_path(path).empty())
        return "";
    // A name within the file system's limit but too long for the suffix
    // (245 to 255 bytes) gets a temporary file of its first bytes, cut where
    // no character of several bytes is split: the file is named only once
    // it is renamed.
    std::string base_path = path;
    const size_t name_start = path.find_last_of('/') + 1;
    const size_t name_max = static_cast<size_t>(NAME_MAX) - suffix.size();
    if (path.size() - name_start > name_max) {
        size_t cut = name_start + name_max;
        while (cut > name_start && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80)
            --cut;
        base_path.resize(cut);
    }
    std::string temp = device_path(base_path) + suffix;
    // mkstemp creates with O_EXCL: an existing name, a link included, is never opened.
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return "";
    bool ok = ::fchmod(fd, 0644) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return "";
    }
    return base_path + temp.substr(temp.size() - suffix.size());
}

bool durable_replace_with(const std::string& temporary, const std::string& path)
{
    const std::string from = device_path(temporary);
    const std::string to = device_path(path);
    if (from.empty() || to.empty())
        return false;
    int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(from.c_str(), to.c_str()) != 0)
        return false;
    sync_folder(parent_of(to));
    return true;
}

int durable_remove_stale_temporaries(const std::string& folder)
{
    static const std::string marker = ".tmp-";
    bool ok = false;
    int removed = 0;
    for (const std::string& name : device_io().list_dir(folder.c_str(), &ok)) {
        // The suffix is what mkstemp gives the name durable writes start with.
        if (name.size() <= marker.size() + 6 || name.compare(name.size() - 6 - marker.size(), marker.size(), marker) != 0)
            continue;
        if (device_remove(folder + "/" + name))
            ++removed;
    }
    return removed;
}
