// The shared-window device "/dev/dsp_debug": small windows shared with the DSP
// through which the host posts the addresses of its ring pages. Window 1 is the
// ARM window (written by the host), window 0 the DSP window (read only).
#pragma once

#include <cstdint>

// Opens the device if needed and maps both windows; the device descriptor, or
// a negative value on failure. The descriptor and the mappings are kept.
int sharespace_map();
// Physical address of a window (0 .. 2) as the device reported it; 0 before mapping.
uint32_t sharespace_window_address(int window);
// Posts the two page addresses in the ARM window and marks it (1, or 2 on a repost).
void sharespace_post_addresses(uint32_t arm_to_dsp_page, uint32_t dsp_to_arm_page);
uint8_t* sharespace_arm_window();
const uint8_t* sharespace_dsp_window();
// Unmaps the windows and closes the device, so a later sharespace_map starts afresh.
void sharespace_release();
