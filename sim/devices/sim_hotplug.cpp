/*
 * Plays the kernel's part for hot-plugged disks and USB devices, and answers the commands a
 * program would run on them. The machine's state is text files under the device root, read afresh
 * for each operation and rewritten whole, so machine_mutex() has to cover each read-change-write;
 * the listeners' sockets and the event number live in memory under a lock of their own. A plug or
 * pull first changes the files, lets go of the machine lock and only then sends its events, so a
 * listener that reacts at once finds the new state and can get the lock. Commands enter through
 * play() and operator text through request(), and both work on the same files.
 */
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_installer.h"

#include "platform/device_path.h"
#include "sim/devices/sim_bluetooth.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Where the USB storage hosts hang in sysfs, as on the device's SoC.
const char* const USB_HOST_PATH = "/devices/platform/soc/usbc0/usb1/1-1/1-1:1.0";
// A prefix that usb_devpath() completes with the port number: port 3 ends in usb2/2-3.
const char* const USB_DEVICE_PATH = "/devices/platform/soc/usbc1/usb2/2-";
constexpr int BLOCK_MAJOR = 8;

// Packs an exit code as wait() reports a normal exit, with the code in the second byte: 32 becomes
// 8192, and WEXITSTATUS gives 32 back.
int exit_status(int code)
{
    return code << 8;
}

// A missing or unreadable file reads as an empty string, so state that was never written counts as
// empty state.
std::string read_text(const std::string& device_file)
{
    std::ifstream in(device_path(device_file));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file. The text before the last slash is taken as the folder to make first, so
// the path must hold a slash.
bool write_text(const std::string& device_file, const std::string& text)
{
    device_make_dirs(device_file.substr(0, device_file.find_last_of('/')));
    std::ofstream out(device_path(device_file), std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Drops empty lines, so a missing file and an empty one both give an empty list, and an index in
// the result counts filled lines only.
std::vector<std::string> read_lines(const std::string& device_file)
{
    std::vector<std::string> lines;
    std::istringstream in(read_text(device_file));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// An empty list leaves an empty file behind; the file is not removed.
bool write_lines(const std::string& device_file, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return write_text(device_file, text);
}

bool is_dir(const std::string& device_dir)
{
    struct stat info;
    return ::stat(device_path(device_dir).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A listing that does not report success counts as not empty, which makes play_mount() refuse such
// a target.
bool is_empty_dir(const std::string& device_dir)
{
    bool ok = false;
    std::vector<std::string> names = DeviceIo().list_dir(device_dir.c_str(), &ok);
    return ok && names.empty();
}

// "key=value" lines of a disk's description.
std::string conf_value(const std::string& dev, const std::string& key)
{
    // The equals sign takes part in the comparison, so a longer key that starts the same does not
    // match. For "fs" the line "fs=vfat" gives "vfat", and the first match wins.
    for (const std::string& line : read_lines("/sim/disks/" + dev + ".conf"))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    // An absent key and an absent file look the same to callers; play_mount() and statfs() read an
    // empty "fs" as no file system.
    return "";
}

// The sysfs folder of a block device (a device path), by its name.
std::string block_devpath(const std::string& disk, const std::string& dev)
{
    // The third letter gives the host number: sdb is host 1, so its partition sdb1 ends in
    // /host1/target1:0:0/1:0:0:0/block/sdb/sdb1.
    int host = disk.size() > 2 ? disk[2] - 'a' : 0;
    std::string path = std::string(USB_HOST_PATH) + "/host" + std::to_string(host) + "/target" + std::to_string(host) +
                       ":0:0/" + std::to_string(host) + ":0:0:0/block/" + disk;
    return dev == disk ? path : path + "/" + dev;
}

// Pads to four lower-case digits, 0xbda giving "0bda". The bus file is searched by comparing
// strings, so ids must be written and looked up in this one form.
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

bool parse_usb_id(const std::string& text, uint16_t* vendor, uint16_t* product)
{
    unsigned v = 0, p = 0;
    char tail = 0;
    // The final %c catches leftovers: "0bda:b82b" fills two fields and passes, "0bda:b82b5" fills
    // three and is refused. The outputs are written only on success.
    if (std::sscanf(text.c_str(), "%4x:%4x%c", &v, &p, &tail) != 2)
        return false;
    *vendor = static_cast<uint16_t>(v);
    *product = static_cast<uint16_t>(p);
    return true;
}

std::string usb_devpath(int port)
{
    return std::string(USB_DEVICE_PATH) + std::to_string(port);
}

std::vector<std::string> usb_properties(int port, uint16_t vendor, uint16_t product)
{
    char id[32];
    // Unlike hex4(), this drops leading zeros, as the kernel does in PRODUCT: vendor 0bda appears
    // as "bda".
    std::snprintf(id, sizeof id, "PRODUCT=%x/%x/100", vendor, product);
    char devname[32];
    // Device number 1 belongs to the root hub, so port 1 is device 002, the same number the lsusb
    // answer gives it.
    std::snprintf(devname, sizeof devname, "DEVNAME=bus/usb/002/%03d", port + 1);
    return {"MAJOR=189", "DEVTYPE=usb_device", devname, id, "TYPE=0/0/0", "BUSNUM=002"};
}

// The mutex guards both the list and the event number. The reading end goes to the listener, the
// sending end stays here.
struct Sockets {
    std::mutex mutex;
    std::vector<std::pair<int, int>> pairs; // reading end, sending end
    // The last number used: emit() raises it before use, so the first event carries 1001.
    unsigned seqnum = 1000;
};

// Built on first use and not destroyed at exit, so threads still running then can go on using it.
Sockets& sockets()
{
    static Sockets* instance = new Sockets;
    return *instance;
}

// Serialises the machine's changes (the state is in files).
std::mutex& machine_mutex()
{
    // This mutex is not recursive: code that holds it must not call a member that takes it, or the
    // thread blocks on itself. That is why plug_usb() leaves the locking to lay_out_usb().
    static std::mutex* instance = new std::mutex;
    return *instance;
}

// Travels in front of each payload, because a socket pair does not carry a netlink sender's port
// and groups. send() puts it on and receive() takes it off.
struct UeventHeader {
    uint32_t port;
    uint32_t groups;
};

// The mount table's lines.
struct MountLine {
    std::string source, target, type, options;
};

std::vector<MountLine> read_mounts()
{
    std::vector<MountLine> mounts;
    for (const std::string& line : read_lines("/proc/mounts")) {
        std::istringstream fields(line);
        MountLine mount;
        // A line with fewer than four fields is skipped, and is therefore gone from the table at
        // the next write_mounts().
        if (fields >> mount.source >> mount.target >> mount.type >> mount.options)
            mounts.push_back(mount);
    }
    return mounts;
}

void write_mounts(const std::vector<MountLine>& mounts)
{
    std::vector<std::string> lines;
    for (const MountLine& mount : mounts)
        lines.push_back(mount.source + " " + mount.target + " " + mount.type + " " + mount.options + " 0 0");
    // The two closing numbers of a mount line are not kept on reading, so they are written as
    // zeros.
    write_lines("/proc/mounts", lines);
}

// "/dev/sda1" gives "sda1"; anything else gives an empty name, which callers take as not being a
// simulated disk.
std::string dev_of(const std::string& device)
{
    return device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : "";
}

// Moves a mounted file system's content back to its disk's folder.
void take_back(const MountLine& mount)
{
    // If the disk's folder exists, the content is already back. This happens when a pulled disk is
    // unmounted later: pull_disk() has moved the files, and the umount only has to drop the table
    // line.
    std::string dev = dev_of(mount.source);
    if (dev.empty() || is_dir("/sim/disks/" + dev))
        return;
    // The rename carries off the mount point folder itself, so an empty one is made in its place
    // for the next mount.
    if (std::rename(device_path(mount.target).c_str(), device_path("/sim/disks/" + dev).c_str()) == 0)
        device_make_dirs(mount.target);
}

// Mounts by moving the disk's content folder onto the target. The checks all come before the move,
// so a refusal changes nothing. The result is a wait status, not a plain exit code.
int play_mount(const std::string& device, const std::string& target, bool ntfs_driver)
{
    std::string dev = dev_of(device);
    std::string fs = dev.empty() ? "" : conf_value(dev, "fs");
    struct stat present;
    if (fs.empty() || !is_dir("/sim/disks/" + dev) ||
        ::lstat(device_path("/sys/class/block/" + dev).c_str(), &present) != 0)
        return exit_status(32); // not plugged in, or no file system (a partitioned whole disk)
    // Each program takes only its own file systems: mount refuses ntfs with 32, and the ntfs
    // driver refuses the others with 21.
    if (ntfs_driver != (fs == "ntfs"))
        return exit_status(ntfs_driver ? 21 : 32);
    if (conf_value(dev, "mount") == "fail")
        return exit_status(32);
    std::vector<MountLine> mounts = read_mounts();
    // Neither a target nor a device may be listed twice. The line of a pulled disk still counts,
    // so after plugging it in again the old mount has to be unmounted first.
    for (const MountLine& mount : mounts)
        if (mount.target == target || mount.source == device)
            return exit_status(32);
    // The rename below replaces the target folder, which the system allows only when that folder
    // is empty.
    if (!is_empty_dir(target))
        return exit_status(32);
    // The move comes before the table entry, so a rename that fails leaves no mount on record.
    if (std::rename(device_path("/sim/disks/" + dev).c_str(), device_path(target).c_str()) != 0)
        return exit_status(32);
    bool read_only = conf_value(dev, "mount") == "ro";
    mounts.push_back({device, target, fs == "ntfs" ? "fuseblk" : fs,
                      std::string(read_only ? "ro" : "rw") + ",relatime"});
    write_mounts(mounts);
    return 0;
}

int play_umount(const std::vector<std::string>& argv)
{
    // The last argument that does not start with a dash wins, and it may name the mount point or
    // the device. Options are accepted without effect.
    std::string target;
    for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i].empty() || argv[i][0] != '-')
            target = argv[i];
    std::vector<MountLine> mounts = read_mounts();
    auto found = std::find_if(mounts.begin(), mounts.end(),
                              [&](const MountLine& m) { return m.target == target || m.source == target; });
    if (found == mounts.end())
        return exit_status(32);
    // take_back() reads the entry, so it has to run before erase() makes the iterator invalid.
    take_back(*found);
    mounts.erase(found);
    write_mounts(mounts);
    return 0;
}

// Works depth first, since rmdir() takes only empty folders. A path that does not exist is passed
// over.
void remove_host_tree(const std::string& device_dir)
{
    // lstat() does not follow links, so a symbolic link is unlinked itself and what it points to
    // stays.
    struct stat info;
    std::string path = device_path(device_dir);
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        bool ok = false;
        for (const std::string& name : DeviceIo().list_dir(device_dir.c_str(), &ok))
            remove_host_tree(device_dir + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// The index is the partition number, with the whole disk at 0: two partitions on sda give sda,
// sda1, sda2. lay_out_disk() builds minor numbers and PARTN from this order.
std::vector<std::string> disk_devs(const SimDiskLayout& disk)
{
    std::vector<std::string> devs{disk.name};
    for (int i = 1; i <= disk.partitions; ++i)
        devs.push_back(disk.name + std::to_string(i));
    return devs;
}

// Works only while the device is still in sysfs; afterwards the list is empty.
std::vector<std::string> uevent_lines(const std::string& devpath)
{
    return read_lines("/sys" + devpath + "/uevent");
}

} // namespace

int SimHotplug::open_socket()
{
    int fds[2];
    // Datagrams keep each event in one piece, and the non-blocking mode keeps a listener with a
    // full queue from stalling the sender.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return -1;
    std::lock_guard<std::mutex> lock(sockets().mutex);
    sockets().pairs.emplace_back(fds[0], fds[1]);
    return fds[0];
}

bool SimHotplug::is_socket(int fd)
{
    std::lock_guard<std::mutex> lock(sockets().mutex);
    for (const auto& pair : sockets().pairs)
        if (pair.first == fd)
            return true;
    return false;
}

// Closes the sending end only; the reading end belongs to whoever called open_socket(). An unknown
// descriptor is ignored.
void SimHotplug::forget_socket(int fd)
{
    std::lock_guard<std::mutex> lock(sockets().mutex);
    auto& pairs = sockets().pairs;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (it->first == fd) {
            ::close(it->second);
            pairs.erase(it);
            return;
        }
    }
}

ssize_t SimHotplug::receive(int fd, char* buffer, size_t size, UeventSender* sender)
{
    char datagram[sizeof(UeventHeader) + 8192];
    ssize_t n = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0)
        return -1;
    // The short datagram has already been taken from the queue. EAGAIN tells the caller that there
    // is nothing to read now, instead of a broken socket.
    if (static_cast<size_t>(n) < sizeof(UeventHeader)) {
        errno = EAGAIN;
        return -1;
    }
    UeventHeader header;
    std::memcpy(&header, datagram, sizeof header);
    sender->port = header.port;
    sender->groups = header.groups;
    // What does not fit the caller's buffer is dropped: a datagram of 108 bytes holds 100 of
    // payload, and a buffer of 64 gets the first 64. The length check above keeps the subtraction
    // from wrapping round.
    size_t length = std::min(size, static_cast<size_t>(n) - sizeof header);
    std::memcpy(buffer, datagram + sizeof header, length);
    return static_cast<ssize_t>(length);
}

void SimHotplug::send(const std::string& payload, uint32_t port, uint32_t groups)
{
    std::string datagram(sizeof(UeventHeader), '\0');
    UeventHeader header{port, groups};
    std::memcpy(&datagram[0], &header, sizeof header);
    datagram += payload;
    // Held over the whole loop, so forget_socket() cannot close a descriptor that is about to be
    // written to. Send results are ignored: a listener whose queue is full misses the datagram and
    // the others still get it.
    std::lock_guard<std::mutex> lock(sockets().mutex);
    for (const auto& pair : sockets().pairs)
        ::send(pair.second, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void SimHotplug::emit(const std::string& action, const std::string& devpath, const std::string& subsystem,
                      const std::vector<std::string>& properties)
{
    // The payload is a run of strings, each closed by a NUL byte: "add@/devices/...", "ACTION=add"
    // and so on. The NULs are part of the data, so its length must come from size(), not from
    // strlen().
    std::string payload = action + "@" + devpath;
    payload += '\0';
    for (const std::string& text : {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem}) {
        payload += text;
        payload += '\0';
    }
    for (const std::string& text : properties) {
        payload += text;
        payload += '\0';
    }
    // The number is taken in a scope of its own because send() locks the same mutex; holding it
    // any longer would block this thread for good.
    unsigned seqnum;
    {
        std::lock_guard<std::mutex> lock(sockets().mutex);
        seqnum = ++sockets().seqnum;
    }
    payload += "SEQNUM=" + std::to_string(seqnum);
    payload += '\0';
    send(payload);
}

bool SimHotplug::lay_out_disk(const SimDiskLayout& disk)
{
    std::lock_guard<std::mutex> lock(machine_mutex());
    // Accepts sda to sdz with up to 15 partitions: a disk owns 16 minor numbers, one for itself
    // and one for each partition.
    if (disk.name.size() != 3 || disk.name.compare(0, 2, "sd") != 0 || disk.name[2] < 'a' || disk.name[2] > 'z' ||
        disk.partitions < 0 || disk.partitions > 15)
        return false;
    struct stat info;
    // lstat() looks at the link itself, so a name is in use even if its link leads nowhere.
    if (::lstat(device_path("/sys/class/block/" + disk.name).c_str(), &info) == 0)
        return false;
    int host = disk.name[2] - 'a';
    std::vector<std::string> devs = disk_devs(disk);
    bool ok = device_make_dirs("/sys/class/block");
    for (size_t i = 0; i < devs.size() && ok; ++i) {
        const std::string& dev = devs[i];
        std::string devpath = block_devpath(disk.name, dev);
        // Minor numbers run in steps of 16 per disk: sdb2 is 1 * 16 + 2 = 18.
        std::string lines = "MAJOR=" + std::to_string(BLOCK_MAJOR) + "\nMINOR=" + std::to_string(host * 16 + int(i)) +
                            "\nDEVNAME=" + dev + "\nDEVTYPE=" + (i == 0 ? "disk" : "partition") + "\n";
        if (i > 0)
            lines += "PARTN=" + std::to_string(i) + "\n";
        ok = device_make_dirs("/sys" + devpath) && write_text("/sys" + devpath + "/uevent", lines);
        // As the kernel links them: "../../devices/.../block/sda[/sda1]".
        ok = ok && ::symlink(("../.." + devpath).c_str(), device_path("/sys/class/block/" + dev).c_str()) == 0;
        // The device holding the file system gets a folder and a description.
        bool holds_fs = disk.partitions == 0 ? i == 0 : i > 0;
        if (ok && holds_fs) {
            // The description is written anew each time, so plugging the same name with another fs
            // or mount value takes effect.
            ok = device_make_dirs("/sim/disks/" + dev) &&
                 write_text("/sim/disks/" + dev + ".conf", "fs=" + disk.fs + "\nmount=" + disk.mount +
                                                               "\nsize=" + std::to_string(disk.size_bytes) + "\n");
        }
    }
    return ok;
}

bool SimHotplug::plug_disk(const SimDiskLayout& disk)
{
    if (!lay_out_disk(disk))
        return false;
    for (const std::string& dev : disk_devs(disk)) {
        std::string devpath = block_devpath(disk.name, dev);
        // The properties are read back from the uevent file, so this event and a later repeat
        // through write_uevent() carry the same ones.
        emit("add", devpath, "block", uevent_lines(devpath));
    }
    return true;
}

bool SimHotplug::pull_disk(const std::string& name)
{
    // Partitions first, then the whole disk, as the kernel removes them.
    std::vector<std::pair<std::string, std::vector<std::string>>> removals;
    {
        std::lock_guard<std::mutex> lock(machine_mutex());
        std::vector<std::string> devs;
        bool ok = false;
        // Takes the name itself and the name followed by digits only: "sda" matches sda and sda1,
        // but not sdab.
        for (const std::string& entry : DeviceIo().list_dir("/sys/class/block", &ok))
            if (entry.compare(0, name.size(), name) == 0 &&
                entry.find_first_not_of("0123456789", name.size()) == std::string::npos)
                devs.push_back(entry);
        if (devs.empty())
            return false;
        // The stick leaves with its files; a mount of it stays in the table
        // (lazily detached) until it is unmounted.
        for (const MountLine& mount : read_mounts())
            if (std::find(devs.begin(), devs.end(), dev_of(mount.source)) != devs.end())
                take_back(mount);
        // Longer names come first, which puts each partition before its disk: sda10, then sda1,
        // then sda. Partitions with names of equal length may come in any order.
        std::sort(devs.begin(), devs.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        // Paths and properties are collected now, because the uevent files are gone by the time
        // the events are sent.
        for (const std::string& dev : devs)
            removals.emplace_back(block_devpath(name, dev), uevent_lines(block_devpath(name, dev)));
        // Gone from sysfs before anyone hears of it, so no listener can ask
        // for its add event again.
        for (const std::string& dev : devs)
            ::unlink(device_path("/sys/class/block/" + dev).c_str());
        // The partitions' folders lie inside the disk's folder, so this one call removes them too.
        remove_host_tree("/sys" + block_devpath(name, name));
    }
    for (const auto& removal : removals)
        emit("remove", removal.first, "block", removal.second);
    return true;
}

bool SimHotplug::lay_out_usb(uint16_t vendor, uint16_t product)
{
    std::lock_guard<std::mutex> lock(machine_mutex());
    std::vector<std::string> bus = read_lines("/sim/usb/bus");
    // A device's place in the file, counted from one, is its port. The same id may be listed more
    // than once.
    bus.push_back(hex4(vendor) + ":" + hex4(product));
    return write_lines("/sim/usb/bus", bus);
}

bool SimHotplug::plug_usb(uint16_t vendor, uint16_t product)
{
    if (!lay_out_usb(vendor, product))
        return false;
    // The device was added at the end, so the number of lines is its port: with two devices there
    // before, it gets port 3.
    int port = static_cast<int>(read_lines("/sim/usb/bus").size());
    emit("add", usb_devpath(port), "usb", usb_properties(port, vendor, product));
    return true;
}

bool SimHotplug::pull_usb(uint16_t vendor, uint16_t product)
{
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(machine_mutex());
        std::vector<std::string> bus = read_lines("/sim/usb/bus");
        // With several devices of the same id, the first one listed is pulled.
        auto found = std::find(bus.begin(), bus.end(), hex4(vendor) + ":" + hex4(product));
        if (found == bus.end())
            return false;
        port = static_cast<int>(found - bus.begin()) + 1;
        bus.erase(found);
        write_lines("/sim/usb/bus", bus);
    }
    emit("remove", usb_devpath(port), "usb", usb_properties(port, vendor, product));
    return true;
}

std::vector<std::string> SimHotplug::loaded_modules()
{
    std::lock_guard<std::mutex> lock(machine_mutex());
    return read_lines("/sim/usb/modules");
}

bool SimHotplug::write_uevent(const std::string& device_file, const std::string& action)
{
    const std::string suffix = "/uevent";
    // The size test asks for more than the suffix alone, which also keeps the subtraction in the
    // next comparison from wrapping round.
    if (device_file.compare(0, 5, "/sys/") != 0 || device_file.size() <= suffix.size() ||
        device_file.compare(device_file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    char resolved[PATH_MAX];
    std::string folder = device_path(device_file.substr(0, device_file.size() - suffix.size()));
    // Resolves class links, since DEVPATH must name the real device: /sys/class/block/sda leads to
    // its folder under /sys/devices. A device that is gone does not resolve, and the write fails.
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return false;
    // The root is resolved as well; if the device root itself lay behind a link, the two paths
    // would not share a prefix.
    std::string sys_root = device_path("/sys");
    char root_resolved[PATH_MAX];
    if (::realpath(sys_root.c_str(), root_resolved) == nullptr)
        return false;
    std::string path = resolved;
    std::string root = root_resolved;
    // The added slash rules out /sys itself and neighbours whose names merely start the same.
    if (path.compare(0, root.size() + 1, root + "/") != 0)
        return false;
    std::string devpath = path.substr(root.size());
    // The action ends at the first newline or NUL, so "add\n" as written by echo counts as "add".
    // The explicit length 2 is needed to get the NUL into the search set.
    std::string word = action.substr(0, action.find_first_of(std::string("\n\0", 2)));
    if (word != "add" && word != "remove" && word != "change")
        return false;
    // The first match decides, so an rfkill folder below a network device counts as rfkill, and
    // whatever matches nothing is usb.
    std::string subsystem = devpath.find("/rfkill") != std::string::npos  ? "rfkill"
                            : devpath.find("/block/") != std::string::npos ? "block"
                            : devpath.find("/net/") != std::string::npos ? "net"
                                                                           : "usb";
    emit(word, devpath, subsystem, uevent_lines(devpath));
    return true;
}

bool SimHotplug::statfs(const std::string& device_dir, struct statfs* info)
{
    std::lock_guard<std::mutex> lock(machine_mutex());
    for (const MountLine& mount : read_mounts()) {
        if (mount.target != device_dir)
            continue;
        // The description stays in /sim/disks while the content is moved away, so it can be read
        // during a mount. A mount from anywhere else has none, and the call returns false.
        std::string dev = dev_of(mount.source);
        std::string fs = conf_value(dev, "fs");
        if (fs.empty())
            return false;
        std::memset(info, 0, sizeof *info);
        // ntfs falls to the last value, in line with the fuseblk type that play_mount() records.
        info->f_type = fs == "vfat" ? 0x4D44 : fs == "exfat" ? 0x2011BAB0 : 0x65735546;
        info->f_bsize = 4096;
        // Half of the disk is reported free whatever it holds: 8 GiB makes 2097152 blocks of 4096
        // bytes, 1048576 of them free. A missing size counts as 0.
        uint64_t size = std::strtoull(conf_value(dev, "size").c_str(), nullptr, 10);
        info->f_blocks = size / 4096;
        info->f_bfree = info->f_blocks / 2;
        info->f_bavail = info->f_blocks / 2;
        return true;
    }
    return false;
}

// The return value says whether the command is known here, *status how it went; an unknown one
// also leaves *status at 0, so look at the return value first. argv must hold at least the program
// name.
bool SimHotplug::play(const std::vector<std::string>& argv, std::string* output, int* status)
{
    const std::string& program = argv[0];
    std::lock_guard<std::mutex> lock(machine_mutex());
    *status = 0;
    if (program == "mkdir") {
        // Only the last argument is used, so options before it, such as -p, have no effect.
        std::string target = argv.back();
        *status = device_make_dirs(target) ? 0 : exit_status(1);
    } else if (program == "rmdir") {
        *status = ::rmdir(device_path(argv.back()).c_str()) == 0 ? 0 : exit_status(1);
    } else if (program == "umount") {
        *status = play_umount(argv);
    } else if (program == "mount.ntfs-3g" && argv.size() == 3) {
        *status = play_mount(argv[1], argv[2], true);
    } else if (program == "mount" && argv.size() >= 3) {
        *status = play_mount(argv[argv.size() - 2], argv.back(), false);
    } else if (program == "lsusb") {
        // Number 1 is the root hub on the first line. The counter is raised before printing, so
        // the first device on the bus is 002.
        int device = 1;
        *output = "Bus 002 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n";
        for (const std::string& id : read_lines("/sim/usb/bus")) {
            char line[96];
            std::snprintf(line, sizeof line, "Bus 002 Device %03d: ID %s Simulated device\n", ++device, id.c_str());
            *output += line;
        }
    } else if (program == "lsmod") {
        *output = "Module                  Size  Used by\n";
        for (const std::string& module : read_lines("/sim/usb/modules"))
            *output += module + "                 16384  0\n";
    } else if (program == "insmod" && argv.size() == 2) {
        // Without a slash, npos + 1 wraps to 0 and the whole argument is kept. "/lib/demo.ko"
        // becomes "demo.ko" here and "demo" below.
        std::string file = argv[1].substr(argv[1].find_last_of('/') + 1);
        std::string module = file.size() > 3 && file.compare(file.size() - 3, 3, ".ko") == 0
                                 ? file.substr(0, file.size() - 3)
                                 : file;
        std::vector<std::string> modules = read_lines("/sim/usb/modules");
        if (std::find(modules.begin(), modules.end(), module) != modules.end()) {
            *status = exit_status(1); // "File exists"
        } else {
            modules.push_back(module);
            write_lines("/sim/usb/modules", modules);
        }
    } else if (program == "rmmod" && argv.size() == 2) {
        std::vector<std::string> modules = read_lines("/sim/usb/modules");
        // The name is compared as given; unlike insmod, no path or ".ko" is cut off.
        auto found = std::find(modules.begin(), modules.end(), argv[1]);
        if (found == modules.end()) {
            *status = exit_status(1);
        } else {
            modules.erase(found);
            write_lines("/sim/usb/modules", modules);
        }
    } else if (program == "usb_modeswitch") {
        std::string vendor, product;
        // Stops one short of the end, so an option always has a value after it to read.
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-v")
                vendor = argv[i + 1];
            if (argv[i] == "-p")
                product = argv[i + 1];
        }
        std::vector<std::string> bus = read_lines("/sim/usb/bus");
        // The ids are compared as text, so they must come as the bus file has them, four
        // lower-case digits each: "0bda", not "0x0bda".
        if (std::find(bus.begin(), bus.end(), vendor + ":" + product) == bus.end()) {
            *status = exit_status(1);
        } else {
            // The device keeps its id and place on the bus; only a record of the switch is added.
            std::vector<std::string> switched = read_lines("/sim/usb/switched");
            switched.push_back(vendor + ":" + product);
            write_lines("/sim/usb/switched", switched);
        }
    } else {
        // Known programs called with an argument count not handled above end up here too, for
        // example insmod with module parameters.
        return false;
    }
    return true;
}

std::string SimHotplug::request(const std::string& line)
{
    std::istringstream words(line);
    std::string verb, what, name;
    // Words that are missing leave their strings empty, so the one test below also catches lines
    // that are too short.
    words >> verb >> what >> name;
    if ((verb != "plug" && verb != "pull") || (what != "disk" && what != "usb") || name.empty())
        return "error use: plug|pull disk NAME [partitions=N] [fs=vfat|exfat|ntfs] [mount=ok|fail|ro], "
               "plug|pull usb VVVV:PPPP";
    if (what == "usb") {
        uint16_t vendor = 0, product = 0;
        if (!parse_usb_id(name, &vendor, &product))
            return "error not a USB id: " + name;
        bool done = verb == "plug" ? plug_usb(vendor, product) : pull_usb(vendor, product);
        return done ? "ok" : "error no such USB device: " + name;
    }
    if (verb == "pull")
        return pull_disk(name) ? "ok" : "error no such disk: " + name;
    SimDiskLayout disk;
    disk.name = name;
    std::string option;
    while (words >> option) {
        // An option without an equals sign becomes a key with an empty value, which none of the
        // branches below accepts.
        size_t equals = option.find('=');
        std::string key = option.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
        // Only the digits are checked here. The range is left to lay_out_disk(), so partitions=20
        // ends in the "cannot plug" answer.
        if (key == "partitions" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            disk.partitions = std::atoi(value.c_str());
        else if (key == "fs" && (value == "vfat" || value == "exfat" || value == "ntfs"))
            disk.fs = value;
        else if (key == "mount" && (value == "ok" || value == "fail" || value == "ro"))
            disk.mount = value;
        else
            return "error unknown disk option: " + option;
    }
    return plug_disk(disk) ? "ok" : "error cannot plug disk " + name + " (already there, or not an sd name)";
}

// The object has no data of its own; what its members share lies in the files and in sockets().
SimHotplug& sim_hotplug()
{
    static SimHotplug* instance = new SimHotplug;
    return *instance;
}

namespace {

class SimCommandPlayer : public CommandPlayer {
public:
    bool play(const std::vector<std::string>& argv, std::string* output, int* status) override
    {
        // Bluetooth is asked first, and the simulated kernel only if it declines. False from both
        // means that nobody here knows the command.
        return sim_bluetooth().play(argv, output, status) || sim_hotplug().play(argv, output, status);
    }
    // Shell command lines go to the installer alone; the simulated kernel answers argument vectors
    // only.
    bool play_shell(const std::string& command, int* status) override
    {
        return sim_installer().play_shell(command, status);
    }
};

} // namespace

std::unique_ptr<CommandPlayer> make_sim_command_player()
{
    return std::make_unique<SimCommandPlayer>();
}
