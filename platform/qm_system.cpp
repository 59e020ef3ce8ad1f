/*
 * Runs shell command lines through the command runner and answers small questions about processes
 * and file-system space. A formatted command is built in a stack buffer and run only when it fits
 * whole. The space checks turn the device path into a real one, ask statfs for the figures and
 * apply plain arithmetic to them.
 */
#include "platform/qm_system.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr size_t COMMAND_BUFFER = 1024;
constexpr size_t PROCESS_LIST_BYTES = 256;

} // namespace

int qm_system(const char* format, ...)
{
    char command[COMMAND_BUFFER];
    va_list args;
    va_start(args, format);
    bool fits = command_runner_vformat(command, sizeof command, "qm_system", format, args);
    va_end(args);
    if (!fits)
        return -1;
    return command_runner_status_ok(command_runner_exec(command));
}

int qm_system_exec(const char* command)
{
    return command_runner_exec(command);
}

int qm_process_exists(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    // The name goes unquoted into a shell line below, so a character outside this set ends the
    // call before a shell starts.
    for (const char* c = name; *c != '\0'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_' && *c != '-')
            return -1;
    std::string listing;
    int status = command_runner_capture(std::string("ps | grep ") + name + " | grep -v grep", &listing,
                                        PROCESS_LIST_BYTES);
    if (status == -1)
        return -1;
    return listing.empty() ? -1 : 1;
}

int qm_free_space_enough(uint64_t block_size, uint64_t available_blocks, uint64_t size)
{
    // Dividing first keeps the product small: 4096-byte blocks with 1000 available give 4 * 1000 =
    // 4000 KiB, while 512-byte blocks divide the count instead, 512 * (8000 / 1024) = 3584 KiB.
    uint64_t available_kib =
        block_size >= 1024 ? (block_size / 1024) * available_blocks : block_size * (available_blocks / 1024);
    // Dividing before doubling keeps a huge size from overflowing; 1 MiB asks for 2048 KiB.
    uint64_t required_kib = (size / 1024) * 2;
    return available_kib >= required_kib ? 0 : -1;
}

namespace {

bool file_system_of(const char* directory, struct statfs* info)
{
    return directory != nullptr && ::statfs(device_path(directory).c_str(), info) == 0;
}

} // namespace

int qm_check_free_space(const char* directory, uint64_t size)
{
    struct statfs info;
    if (!file_system_of(directory, &info))
        return -1;
    return qm_free_space_enough(static_cast<uint64_t>(info.f_bsize), static_cast<uint64_t>(info.f_bavail), size);
}

int qm_available_bytes(const char* directory, uint64_t* bytes)
{
    struct statfs info;
    if (bytes == nullptr || !file_system_of(directory, &info))
        return -1;
    *bytes = static_cast<uint64_t>(info.f_bsize) * static_cast<uint64_t>(info.f_bavail);
    return 0;
}
