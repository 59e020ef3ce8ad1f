/*
 * Maps two small windows shared with the DSP and posts the ring page addresses through one of
 * them. The device descriptor, the window table and both mappings are kept for the process, so
 * mapping again returns at once when everything is in place. After a partial failure the next call
 * resumes with what is lacking. Posting does nothing until the ARM window is mapped.
 */
#include "mcu/ring/sharespace.h"

#include "mcu/ring/dsp_device.h"
#include "mcu/ring/page_words.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

int device_fd = -1;
sharespace_record windows;
uint8_t* arm_window = nullptr;
uint8_t* dsp_window = nullptr;

uint8_t* map_window(int window, int prot)
{
    // Both windows are mapped at offset 0, so the selection made just before decides which one
    // mmap returns; keep the two calls together.
    windows.select_addr = windows.window_addr[window];
    if (dsp_dev_ioctl(device_fd, SHARESPACE_IOCTL_SELECT_WINDOW, &windows) != 0)
        return nullptr;
    void* address = dsp_dev_mmap(PAGE_SIZE_BYTES, prot, MAP_SHARED, device_fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<uint8_t*>(address);
}

}  // namespace

int sharespace_map()
{
    if (device_fd < 0) {
        device_fd = dsp_dev_open("/dev/dsp_debug", O_RDWR | O_NONBLOCK | O_SYNC);
        if (device_fd < 0) {
            std::printf("open sharespace device is error, fd = %d\n", device_fd);
            return -1;
        }
    }
    if (arm_window != nullptr && dsp_window != nullptr)
        return device_fd;
    std::memset(&windows, 0, sizeof(windows));
    if (dsp_dev_ioctl(device_fd, SHARESPACE_IOCTL_GET_WINDOWS, &windows) != 0)
        return -1;
    if (arm_window == nullptr)
        arm_window = map_window(1, PROT_READ | PROT_WRITE);
    if (dsp_window == nullptr)
        dsp_window = map_window(0, PROT_READ);
    if (arm_window == nullptr || dsp_window == nullptr)
        return -1;
    return device_fd;
}

uint32_t sharespace_window_address(int window)
{
    if (window < 0 || window > 2)
        return 0;
    return static_cast<uint32_t>(windows.window_addr[window]);
}

void sharespace_post_addresses(uint32_t arm_to_dsp_page, uint32_t dsp_to_arm_page)
{
    if (arm_window == nullptr)
        return;
    // In this window the two index words carry page addresses. They are stored before the state
    // word, so a DSP that sees the new state also sees the addresses.
    page_word_store(arm_window, WORD_WRITE_INDEX, arm_to_dsp_page);
    page_word_store(arm_window, WORD_READ_INDEX, dsp_to_arm_page);
    uint32_t previous = page_word_load(arm_window, WORD_STATE);
    // Successive posts starting from 0 leave 1, 2, 2; any other old value counts as a first post.
    page_word_store(arm_window, WORD_STATE, previous == 1 || previous == 2 ? 2 : 1);
}

uint8_t* sharespace_arm_window()
{
    return arm_window;
}

const uint8_t* sharespace_dsp_window()
{
    return dsp_window;
}

void sharespace_release()
{
    if (arm_window != nullptr)
        dsp_dev_munmap(arm_window, PAGE_SIZE_BYTES);
    if (dsp_window != nullptr)
        dsp_dev_munmap(const_cast<uint8_t*>(dsp_window), PAGE_SIZE_BYTES);
    arm_window = nullptr;
    dsp_window = nullptr;
    if (device_fd >= 0)
        dsp_dev_close(device_fd);
    device_fd = -1;
    std::memset(&windows, 0, sizeof(windows));
}
