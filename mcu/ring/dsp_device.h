// The thin device layer under the DSP link: the kernel buffer manager, the
// shared-window device and the rpmsg doorbell endpoint are reached only through
// these calls.
//
// They go through the process's device access (platform/device_io.h): the
// system calls on the device, whatever the process entry chose elsewhere.
// poll, read and write need nothing special and are used directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Buffer manager ioctl numbers and record.
enum : unsigned long {
    KBUF_IOCTL_CREATE_BUF = 256,
    KBUF_IOCTL_DESTROY_BUF = 512,
    KBUF_IOCTL_GET_BUF = 768,
};

struct kbuf_record {
    char name[32];
    uint32_t len;
    uint32_t type;
    int minor;
    uint32_t kernel_va;
    uint32_t phys_addr;
    int mgr_fd;
    int map_fd;
    void* user_va;
};

// Shared-window device ioctl numbers and record.
enum : unsigned long {
    SHARESPACE_IOCTL_GET_WINDOWS = 1,
    SHARESPACE_IOCTL_SELECT_WINDOW = 3,
};

struct sharespace_record {
    uint64_t window_addr[3];  // physical addresses, low 32 bits used
    uint64_t select_addr;     // the window the next mapping shows
};

// rpmsg endpoint creation.
constexpr unsigned long RPMSG_CREATE_EPT_IOCTL = 0x4028B501;

struct rpmsg_endpoint_info {
    char name[32];
    uint32_t src;
    uint32_t dst;
};

int dsp_dev_open(const char* device, int flags);
int dsp_dev_close(int fd);
int dsp_dev_ioctl(int fd, unsigned long request, void* arg);
void* dsp_dev_mmap(size_t length, int prot, int flags, int fd, off_t offset);
int dsp_dev_munmap(void* address, size_t length);
// Names of the entries of a device folder ("/sys/class/rpmsg"), sorted; empty
// with *ok false when the folder cannot be read.
std::vector<std::string> dsp_dev_list_dir(const char* device_dir, bool* ok);
// Reads up to max_bytes of a (sysfs) file; false when it cannot be opened.
bool dsp_dev_read_file(const std::string& device_file, size_t max_bytes, std::string* content);
