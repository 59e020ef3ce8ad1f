// The one way the system runs shell commands.
//
// On the device a command runs through "/bin/sh -c" in a child that inherits no
// descriptor above 2. Under a simulated device root (PRINTER_ROOT set) a command
// could change the development machine (reboot, fw_setenv, mount, cp into
// device paths, ...): such a command is not run but recorded, one line each, in
// the file named by command_runner_record_path(), and reported as succeeded.
// Only commands made of harmless programs that name no absolute path run there.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Runs the command and returns the raw wait status, or -1 when it could not be
// started. A null command tests for a shell: 1 when one is there, else 0.
int command_runner_exec(const char* command);

// Runs the command with its standard output read through a pipe, keeping at
// most max_bytes of it in *output. Returns the raw wait status or -1.
int command_runner_capture(const std::string& command, std::string* output, size_t max_bytes);

// True when the command would run for real; false when it would be recorded.
bool command_runner_would_run(const std::string& command);

// Host path of the record of commands not run (simulated device root only).
std::string command_runner_record_path();

// The commands recorded so far, oldest first (tests read this).
std::vector<std::string> command_runner_recorded();

// Formats a command as the C callers do, into a buffer of buffer_size bytes
// (terminator included). A command that does not fit is never cut (a cut path
// would turn into another command): false, logged under the tag with the
// program's name and the lengths only (commands may carry keys), and the
// buffer holds the empty text.
bool command_runner_vformat(char* buffer, size_t buffer_size, const char* tag, const char* format, va_list args);

// Maps a raw wait status: 0 when the command ran and exited with status 0;
// -1 when it could not start, was ended by a signal or exited non-zero.
int command_runner_status_ok(int status);
// Runs a program with its arguments, never through a shell: argv[0] is the
// program (searched in PATH), each further word reaches it as one argument,
// whatever characters it holds. Standard output is kept in *output (at most
// max_bytes) when output is given. Returns the raw wait status, or -1 when
// it could not be started (an empty argv among the reasons).
//
// Under a simulated device root a command of a harmless program that names no
// absolute path runs; any other is recorded (its words joined by spaces) and
// not run, and the installed player, if any, answers it.
int command_runner_run(const std::vector<std::string>& argv, std::string* output = nullptr, size_t max_bytes = 0);
// True when the argv command would run for real; false when it would be recorded.
bool command_runner_would_run_argv(const std::vector<std::string>& argv);

// What answers the programs a simulated device root cannot run (mount,
// lsusb, insmod ...), as the machine they stand for would.
class CommandPlayer {
public:
    virtual ~CommandPlayer() = default;
    // Plays the command: true with *status (a raw wait status) and *output
    // set when it knows the program, false otherwise (then it counts as run
    // and succeeded, with no output).
    virtual bool play(const std::vector<std::string>& argv, std::string* output, int* status) = 0;
    // Plays a shell command line that was recorded (the qm_system form, e.g.
    // a program started in the background): true with *status set when it
    // knows the command. By default it knows none.
    virtual bool play_shell(const std::string& command, int* status)
    {
        (void)command;
        (void)status;
        return false;
    }
};

// Installs the player of a simulated device root (null removes it) and hands
// back the one it replaces, so that a test can put it back. Only the process
// entry and tests call this, before the commands are used.
std::unique_ptr<CommandPlayer> set_command_player(std::unique_ptr<CommandPlayer> player);
