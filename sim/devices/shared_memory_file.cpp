/*
 * Backs a device path with a file in memory by making the path a symbolic link to it. No state is
 * kept between calls: the file's name is worked out afresh from the root and the device each time,
 * so publishing, checking and removing agree on it.
 */
#include "sim/devices/shared_memory_file.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;

// The memory file of a device under this root: the root's device and inode
// numbers tell roots apart (tests run many at once), the device's name the file.
std::string memory_file(const std::string& device)
{
    struct stat root;
    if (::stat(device_root().c_str(), &root) != 0)
        return "";
    // With root device 5 and inode 77, "/dev/ring" becomes "/dev/shm/printer-sim.5.77_dev_ring".
    std::string name = device;
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return "/dev/shm/printer-sim." + std::to_string(root.st_dev) + "." + std::to_string(root.st_ino) + name;
}

}  // namespace

bool sim_shared_memory_publish(const std::string& device, size_t size, bool fresh, std::string* error)
{
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC_NUMBER) {
        *error = "/dev/shm is no memory file system";
        return false;
    }
    const std::string file = memory_file(device);
    int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot make " + file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Cutting to zero first makes the regrown file read as zeros. Without `fresh` the file only
    // ever grows, as shrinking it would pull pages from under a live mapping.
    bool ok = (!fresh || ::ftruncate(fd, 0) == 0) && ::fstat(fd, &st) == 0 &&
              (static_cast<size_t>(st.st_size) >= size || ::ftruncate(fd, static_cast<off_t>(size)) == 0);
    ::close(fd);
    const std::string link = device_path(device);
    // symlink fails on an existing name, so the old entry goes first.
    if (ok) {
        ::unlink(link.c_str());
        ok = ::symlink(file.c_str(), link.c_str()) == 0;
    }
    if (!ok) {
        *error = "cannot link " + link + " to " + file + ": " + std::strerror(errno);
        ::unlink(file.c_str());
    }
    return ok;
}

bool sim_shared_memory_published(const std::string& device)
{
    const std::string file = memory_file(device);
    char target[4096];
    ssize_t n = ::readlink(device_path(device).c_str(), target, sizeof target - 1);
    // readlink adds no terminator; n bounds the text.
    return !file.empty() && n > 0 && std::string(target, static_cast<size_t>(n)) == file;
}

void sim_shared_memory_remove(const std::string& device)
{
    // Asked before device_remove, which takes away the link this reads.
    const bool ours = sim_shared_memory_published(device);
    const std::string file = memory_file(device);
    device_remove(device);
    if (ours)
        ::unlink(file.c_str());
}
