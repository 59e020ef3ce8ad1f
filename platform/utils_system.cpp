/*
 * Formats a printf-style command into a fixed-size buffer and hands it to the command runner; the
 * two functions differ in where the buffer lives and how long a command may be.
 */
#include "platform/utils_system.h"

#include "platform/command_runner.h"

#include <cstdarg>
#include <vector>

namespace {

constexpr size_t SHORT_BUFFER = 256;
constexpr size_t LONG_BUFFER = 32768;

} // namespace

int utils_system(const char* format, ...)
{
    char command[SHORT_BUFFER];
    va_list args;
    va_start(args, format);
    bool fits = command_runner_vformat(command, sizeof command, "utils_system", format, args);
    va_end(args);
    // A command cut short is not run, since the missing tail could change what it does.
    return fits ? command_runner_exec(command) : -1;
}

int utils_vfork_system(const char* format, ...)
{
    // On the heap: pool tasks and the UI thread may have small stacks.
    std::vector<char> command(LONG_BUFFER);
    va_list args;
    va_start(args, format);
    bool fits = command_runner_vformat(command.data(), command.size(), "utils_system", format, args);
    va_end(args);
    return fits ? command_runner_exec(command.data()) : -1;
}
