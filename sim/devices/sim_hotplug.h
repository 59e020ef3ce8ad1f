// The simulated kernel of hot-plug devices under a simulated device root:
// the uevent datagrams it multicasts to the listeners' sockets, block devices
// in sysfs laid out as the kernel lays them out (whole disk and partitions),
// the USB bus and the loaded driver modules, and the mount table.
//
// Its state lives in files of the device root, so the program that lays a
// root out and the printer running on it later see the same machine:
//   /sim/disks/<dev>/       the content of the device that holds a file system
//   /sim/disks/<dev>.conf   "fs=vfat|exfat|ntfs", "mount=ok|fail|ro", "size=<bytes>"
//   /sim/usb/bus            one "vvvv:pppp" line per plugged USB device
//   /sim/usb/modules        the loaded driver modules, one a line
//   /sim/usb/switched       the ids usb_modeswitch switched
//   /proc/mounts            the mount table
// A mounted file system's content is moved to its mount point and back on
// umount (or when its disk is pulled: the stick leaves with its files).
#pragma once

#include "platform/command_runner.h"
#include "platform/device_io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct statfs;

// A USB disk to plug: "sda" with its partitions ("sda1" ...), or none (the
// file system is on the whole disk).
struct SimDiskLayout {
    std::string name = "sda";
    int partitions = 1;
    std::string fs = "vfat";   // of each file system: vfat, exfat or ntfs
    std::string mount = "ok";  // ok, fail (mount refuses), ro (mounts read-only)
    uint64_t size_bytes = 8ull << 30;
};

// The kernel's group of device events: what every sender but a forger uses.
constexpr uint32_t SIM_KERNEL_PORT = 0;

class SimHotplug {
public:
    // A listener's socket: a non-blocking descriptor the datagrams reach.
    int open_socket();
    // One datagram of that socket, as the kernel's socket gives it.
    ssize_t receive(int fd, char* buffer, size_t size, UeventSender* sender);
    bool is_socket(int fd);
    void forget_socket(int fd);

    // Sends a datagram to every listener from that port to those groups.
    void send(const std::string& payload, uint32_t port = SIM_KERNEL_PORT, uint32_t groups = UEVENT_KERNEL_GROUP);
    // A kernel event of a device: "action@devpath", ACTION, DEVPATH,
    // SUBSYSTEM, the given "KEY=value" lines, SEQNUM.
    void emit(const std::string& action, const std::string& devpath, const std::string& subsystem,
              const std::vector<std::string>& properties);

    // Lays the disk out in sysfs (its content folder made when missing) and
    // sends its add events, the whole disk first. False when it is there.
    bool plug_disk(const SimDiskLayout& disk);
    // Sends the remove events (partitions first) and takes it out of sysfs.
    bool pull_disk(const std::string& name);
    // Lays the disk out without events (a disk present at power-on).
    bool lay_out_disk(const SimDiskLayout& disk);

    bool plug_usb(uint16_t vendor, uint16_t product);
    bool pull_usb(uint16_t vendor, uint16_t product);
    // Puts a device on the bus without an event (present at power-on).
    bool lay_out_usb(uint16_t vendor, uint16_t product);
    std::vector<std::string> loaded_modules();

    // A write into a sysfs "uevent" file: the kernel repeats that event of
    // the device. False when the path is no device's uevent file.
    bool write_uevent(const std::string& device_file, const std::string& action);
    // The file system mounted on a folder; false when none of ours is.
    bool statfs(const std::string& device_dir, struct statfs* info);
    // mount, mount.ntfs-3g, umount, mkdir, rmdir, lsusb, lsmod, insmod,
    // rmmod, usb_modeswitch as the machine answers them.
    bool play(const std::vector<std::string>& argv, std::string* output, int* status);

    // An operator request: "plug disk sda [partitions=N] [fs=F] [mount=M]",
    // "pull disk sda", "plug usb 0bda:b82b", "pull usb 0bda:b82b",
    // "modules". Answers "ok", the list, or "error <reason>".
    std::string request(const std::string& line);
};

// The one simulated kernel of this process.
SimHotplug& sim_hotplug();
// The command player of a simulated root: the simulated kernel's answers.
std::unique_ptr<CommandPlayer> make_sim_command_player();
