// The formatted shell commands of the factory reset and the log export,
// through the command runner (platform/command_runner.h). The millisecond
// clock of this family, utils_get_ms, is in platform/clock.h.
#pragma once

// Formats the command into a 256-byte buffer and runs it; the raw wait
// status (-1 when it could not start). A command that does not fit is
// refused: -1, logged, nothing runs.
int utils_system(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same with a 32768-byte buffer, for long commands: the raw wait status
// of the shell (exit code 127 when it cannot run the command), or -1.
int utils_vfork_system(const char* format, ...) __attribute__((format(printf, 1, 2)));
