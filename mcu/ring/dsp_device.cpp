/*
 * Forwards the DSP link's device calls to the process's device access object. Arguments and
 * results pass through unchanged, so callers judge failure by the underlying call's own
 * convention. device_io() is asked anew on each call and nothing is kept here.
 */
#include "mcu/ring/dsp_device.h"

#include "platform/device_io.h"

int dsp_dev_open(const char* device, int flags)
{
    return device_io().open(device, flags);
}

int dsp_dev_close(int fd)
{
    return device_io().close(fd);
}

int dsp_dev_ioctl(int fd, unsigned long request, void* arg)
{
    return device_io().ioctl(fd, request, arg);
}

void* dsp_dev_mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return device_io().mmap(length, prot, flags, fd, offset);
}

int dsp_dev_munmap(void* address, size_t length)
{
    return device_io().munmap(address, length);
}

std::vector<std::string> dsp_dev_list_dir(const char* device_dir, bool* ok)
{
    return device_io().list_dir(device_dir, ok);
}

bool dsp_dev_read_file(const std::string& device_file, size_t max_bytes, std::string* content)
{
    return device_io().read_file(device_file, max_bytes, content);
}
