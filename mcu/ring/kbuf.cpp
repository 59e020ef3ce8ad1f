/*
 * Obtains a shared memory buffer from the kernel manager, by creating one or by attaching to an
 * existing one, and maps it into the process. Both paths clear the descriptors, open the manager,
 * issue their ioctl and then map through a per-buffer device. The record carries the state between
 * calls, so a failed step leaves it to the matching release function, which undoes only what was
 * reached.
 */
#include "mcu/ring/kbuf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The release functions take -1 and null to mean "not held", so this has to run before the first
// step that can fail.
void clear_descriptors(kbuf_record* record)
{
    record->mgr_fd = -1;
    record->map_fd = -1;
    record->user_va = nullptr;
}

// Opens the buffer's mapping device and maps len bytes shared.
int map_buffer(kbuf_record* record)
{
    char device[96];
    std::snprintf(device, sizeof(device), "/dev/kbuf-map-%d-%s", record->minor, record->name);
    record->map_fd = dsp_dev_open(device, O_RDWR);
    if (record->map_fd < 0) {
        std::fprintf(stderr, "failed to open %s (%s)\n", device, std::strerror(errno));
        ::sleep(5);
        return -1;
    }
    void* address = dsp_dev_mmap(record->len, PROT_READ | PROT_WRITE, MAP_SHARED, record->map_fd, 0);
    if (address == MAP_FAILED) {
        std::fprintf(stderr, "failed to mmap failed (%s)\n", std::strerror(errno));
        // map_fd is still open here; the caller's release function closes it.
        return -1;
    }
    record->user_va = address;
    return 0;
}

int open_manager(kbuf_record* record)
{
    record->mgr_fd = dsp_dev_open("/dev/kbuf-mgr-0", O_RDWR);
    if (record->mgr_fd < 0) {
        std::fprintf(stderr, "failed to open %s (%s)\n", "/dev/kbuf-mgr-0", std::strerror(errno));
        return -1;
    }
    return 0;
}

void unmap_and_close(kbuf_record* record, const char* caller)
{
    if (record->user_va != nullptr) {
        std::printf("<%s:%d>munmap\n", caller, __LINE__);
        dsp_dev_munmap(record->user_va, record->len);
        record->user_va = nullptr;
    }
    if (record->map_fd >= 0) {
        dsp_dev_close(record->map_fd);
        record->map_fd = -1;
    }
}

}  // namespace

int kbuf_create_buffer(kbuf_record* record)
{
    clear_descriptors(record);
    if (open_manager(record) != 0) {
        kbuf_free_buffer(record);
        return -1;
    }
    if (dsp_dev_ioctl(record->mgr_fd, KBUF_IOCTL_CREATE_BUF, record) != 0) {
        std::fprintf(stderr, "failed to ioctl CREATE_BUF (%s)\n", std::strerror(errno));
        // No buffer was created, so a zero phys_addr keeps kbuf_free_buffer from asking the
        // manager to destroy one.
        record->phys_addr = 0;
        kbuf_free_buffer(record);
        return -1;
    }
    if (map_buffer(record) != 0) {
        kbuf_free_buffer(record);
        return -1;
    }
    return 0;
}

void kbuf_free_buffer(kbuf_record* record)
{
    std::printf("<%s:%d>\n", __func__, __LINE__);
    // The mapping and its device go first, so this record no longer holds the buffer when its
    // destruction is requested.
    unmap_and_close(record, __func__);
    // With kbuf_destroy_attempts at 10, a steady refusal means ten ioctls with nine one-second
    // sleeps between them; phys_addr then stays non-zero.
    for (int attempt = 0; record->mgr_fd >= 0 && record->phys_addr != 0; ++attempt) {
        if (dsp_dev_ioctl(record->mgr_fd, KBUF_IOCTL_DESTROY_BUF, record) == 0) {
            record->phys_addr = 0;
            break;
        }
        std::fprintf(stderr, "failed to ioctl DESTROY_BUF (%s)\n", std::strerror(errno));
        if (attempt + 1 >= kbuf_destroy_attempts)
            break;
        std::printf("<%s:%d>wait 1s...\n", __func__, __LINE__);
        ::sleep(1);
    }
    if (record->mgr_fd >= 0) {
        dsp_dev_close(record->mgr_fd);
        record->mgr_fd = -1;
    }
}

int kbuf_get_buffer(kbuf_record* record)
{
    clear_descriptors(record);
    if (open_manager(record) != 0)
        return -1;
    std::printf("mgr_fd:%d\n", record->mgr_fd);
    int result = dsp_dev_ioctl(record->mgr_fd, KBUF_IOCTL_GET_BUF, record);
    std::printf("ioctl ret:%d\n", result);
    if (result != 0) {
        std::fprintf(stderr, "failed to ioctl GET_BUF (%s)\n", std::strerror(errno));
        kbuf_put_buffer(record);
        return -1;
    }
    if (map_buffer(record) != 0) {
        kbuf_put_buffer(record);
        return -1;
    }
    std::printf("map_fd:%d\n", record->map_fd);
    std::printf("mmap:%p\n", record->user_va);
    return 0;
}

// Unlike kbuf_free_buffer, this issues no DESTROY_BUF: the buffer itself is left to the manager.
void kbuf_put_buffer(kbuf_record* record)
{
    unmap_and_close(record, __func__);
    if (record->mgr_fd >= 0) {
        dsp_dev_close(record->mgr_fd);
        record->mgr_fd = -1;
    }
}
