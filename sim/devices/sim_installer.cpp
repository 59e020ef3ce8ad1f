/*
 * Starting a run records the command line, opens a listening Unix socket and hands it to a
 * background thread, which waits for one client and sends it records built from the script. The
 * commands, the thread and its flags live at namespace scope, so every SimInstaller object shares
 * them. installer_mutex guards the commands and the thread handle; the thread itself touches only
 * the atomic flags, so it can be joined with the mutex held. The boot environment at the end is
 * independent of any run.
 */
#include "sim/devices/sim_installer.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr const char* SCRIPT_FILE = "/sim/swupdate-script";
constexpr size_t RECORD_SIZE = 2400;
constexpr int ACCEPT_TIMEOUT_MS = 10000;
// Between two records, so that a client polling every 50 ms sees the steps.
constexpr int RECORD_GAP_MS = 60;

std::string socket_device_path()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/swupdateprog";
}

// Stores the value low byte first whatever the host's byte order: 100 becomes 64 00 00 00 in
// hexadecimal.
void put_word(unsigned char* record, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<std::string> script_lines()
{
    std::vector<std::string> lines;
    std::ifstream in(device_path(SCRIPT_FILE));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    // A missing script, or one of blank lines only, gives the default run.
    if (lines.empty())
        lines = {"RUN 3 1 0", "RUN 3 2 50", "RUN 3 3 100", "DONE"};
    return lines;
}

bool send_record(int fd, uint32_t status, uint32_t steps, uint32_t step, uint32_t percent)
{
    unsigned char record[RECORD_SIZE] = {};
    put_word(record, 4, status);
    put_word(record, 12, steps);
    put_word(record, 16, step);
    put_word(record, 20, percent);
    // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE that could end
    // the process.
    return ::send(fd, record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record);
}

std::atomic<bool> stopping{false};

// Owns listen_fd and closes it at the end. The wait for a client runs in slices of 20 ms, at most
// 500 of them, so that a raised stopping flag is noticed quickly.
void play_script(int listen_fd)
{
    int client = -1;
    for (int waited = 0; client < 0 && waited < ACCEPT_TIMEOUT_MS && !stopping; waited += 20) {
        pollfd waiting = {listen_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 20) == 1)
            client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client >= 0) {
        // The script is read only now, so one written between the start and the connection still
        // takes effect.
        for (const std::string& line : script_lines()) {
            if (stopping)
                break;
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            uint32_t steps = 0, step = 0, percent = 0;
            bool sent = true;
            if (verb == "RUN" && (words >> steps >> step >> percent))
                sent = send_record(client, 2, steps, step, percent);
            else if (verb == "DONE")
                sent = send_record(client, 6, 0, 0, 100);
            else if (verb == "FAILURE")
                sent = send_record(client, 4, 0, 0, 0);
            else if (verb == "PAUSE" && (words >> percent))
                std::this_thread::sleep_for(std::chrono::milliseconds(percent));
            else if (verb == "CLOSE")
                break;
            if (!sent)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(RECORD_GAP_MS));
        }
        ::close(client);
    }
    ::close(listen_fd);
}

std::mutex installer_mutex;
std::vector<std::string> command_lines;
std::thread runner;
std::atomic<bool> running{false};

} // namespace

// False leaves the command to the caller. Otherwise *status is a wait status: 0, or 1 << 8 (exit
// code 1) when the socket can't be set up; the command stays recorded even then.
bool SimInstaller::play_shell(const std::string& command, int* status)
{
    if (command.compare(0, 9, "swupdate ") != 0)
        return false;
    std::lock_guard<std::mutex> lock(installer_mutex);
    command_lines.push_back(command);
    // Assigning to a joinable std::thread would terminate the process, so the previous run is
    // first played to its end.
    if (runner.joinable())
        runner.join();
    // Listening before the start returns, as the real updater would be by
    // the time its client retries.
    std::string host = device_path(socket_device_path());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || host.empty() || host.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        *status = 1 << 8;
        return true;
    }
    std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
    device_make_dirs(socket_device_path().substr(0, socket_device_path().rfind('/')));
    ::unlink(host.c_str());
    // A socket file left by an earlier run would make bind fail, hence the unlink before it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        *status = 1 << 8;
        return true;
    }
    // Raised before the thread exists, so idle() can't report true between the start and the
    // thread's first step.
    running = true;
    runner = std::thread([fd] {
        play_script(fd);
        running = false;
    });
    *status = 0;
    return true;
}

std::vector<std::string> SimInstaller::started()
{
    std::lock_guard<std::mutex> lock(installer_mutex);
    return command_lines;
}

bool SimInstaller::idle()
{
    return !running.load();
}

// Cuts a run short through the flag, though a PAUSE already begun is slept out. The flag drops
// only after the join, and the mutex keeps a new start out meanwhile.
void SimInstaller::reset()
{
    std::lock_guard<std::mutex> lock(installer_mutex);
    stopping = true;
    if (runner.joinable())
        runner.join();
    stopping = false;
    command_lines.clear();
}

bool SimInstaller::set_script(const std::string& script)
{
    std::string text = script;
    for (char& c : text)
        if (c == ';')
            c = '\n';
    return device_make_dirs("/sim") && durable_write_file(SCRIPT_FILE, text + "\n");
}

SimInstaller& sim_installer()
{
    static SimInstaller* instance = new SimInstaller;
    return *instance;
}

bool sim_lay_out_updater(const std::string& boot_partition)
{
    constexpr size_t ENV_SIZE = 0x20000;
    // One copy: the CRC-32 of the variables, then "name=value" texts, each
    // ended by a zero byte, and zeros to the end.
    std::string data(ENV_SIZE - 4, '\0');
    // With "bootA" the variables take 12 + 21 = 33 bytes, and the other 131035 bytes of data stay
    // zero.
    std::string variables = "bootdelay=0";
    variables.push_back('\0');
    if (!boot_partition.empty()) {
        variables += "boot_partition=" + boot_partition;
        variables.push_back('\0');
    }
    data.replace(0, variables.size(), variables);
    // The checksum covers the zero padding too, not just the variables.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    std::string image(4, '\0');
    for (int i = 0; i < 4; ++i)
        image[i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    image += data;
    return device_make_dirs("/etc") && device_make_dirs("/dev") && device_make_dirs("/var/lock") &&
           device_make_dirs("/proc/sys/vm") && durable_write_file("/etc/fw_env.config", "/dev/env 0x0 0x20000\n") &&
           durable_write_file("/dev/env", image) && durable_write_file("/proc/sys/vm/min_free_kbytes", "2048\n");
}
