// Stand-ins for the DSP link's devices under a simulated device root, which
// the firmware simulator publishes there:
// - "/dev/kbuf-mgr-0" is a plain file; its buffer ioctls are answered here and
//   a buffer's mapping device "/dev/kbuf-map-<minor>-<name>" is a shared file
//   of the buffer's size that the simulator maps too;
// - "/dev/dsp_debug" is a shared file of three 4096-byte windows; the window
//   selection ioctl is remembered per descriptor and decides what mmap shows;
// - "/dev/rpmsg_ctrl0" is a plain file whose create-endpoint ioctl succeeds,
//   and an endpoint's device ("/dev/rpmsg0") is a UNIX SOCK_SEQPACKET socket
//   of the simulator, so 4-byte messages keep their boundaries and poll works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Layout of the simulated devices, shared with the firmware simulator.
constexpr uint32_t SIM_KBUF_PHYS_BASE = 0x4B000000;  // minor 0; each minor 1 MiB further
constexpr uint32_t SIM_KBUF_PHYS_STRIDE = 0x00100000;
constexpr uint32_t SIM_KBUF_KERNEL_VA = 0xC8000000;
constexpr uint32_t SIM_SHARESPACE_PHYS_BASE = 0x43000000;  // window i at base + i * 4096
constexpr size_t SIM_SHARESPACE_WINDOW_SIZE = 4096;
constexpr int SIM_SHARESPACE_WINDOWS = 3;

// Device path of a kernel buffer's mapping device ("/dev/kbuf-map-<minor>-<name>").
std::string sim_kbuf_map_device(int minor, const char* name);

// What a descriptor of a stand-in device is, by its device path.
enum class SimDeviceKind { plain, kbuf_manager, sharespace, rpmsg_ctrl, framebuffer, watchdog };
SimDeviceKind sim_device_kind(const char* device);

// Connects to a UNIX SOCK_SEQPACKET socket (an rpmsg endpoint of the simulator).
int sim_connect_seqpacket(const std::string& host_path, int flags);

// Answers the DSP devices' requests on a descriptor of the given kind; the
// shared windows' selection is kept in *selected_window.
int sim_dsp_ioctl(SimDeviceKind kind, int* selected_window, unsigned long request, void* arg);
