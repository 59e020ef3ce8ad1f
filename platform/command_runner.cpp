/*
 * Decides whether a command really runs or is only recorded, then starts it and collects its wait
 * status and output. Shell lines and argument vectors take parallel paths: each has its own check
 * for a simulated root and its own fork, exec and wait routine. A command that fails the check is
 * appended to the record file and, except when a shell line's output is captured, offered to the
 * installed player, whose status replaces the default 0. Results are raw wait statuses, which
 * command_runner_status_ok reduces to 0 or -1.
 */
#include "platform/command_runner.h"

#include "platform/device_path.h"
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Guards the record file, for appending as well as for reading it back; it does not cover
// command_player.
std::mutex record_mutex;
std::unique_ptr<CommandPlayer> command_player;

// Programs that neither change the machine nor depend on device paths.
const char* const harmless_programs[] = {
    "true", "false", ":", "echo", "printf", "ps", "grep", "test", "[", "sleep", "exit",
};

bool is_harmless_program(const std::string& word)
{
    for (const char* name : harmless_programs)
        if (word == name)
            return true;
    return false;
}

// Splits a shell command into its simple commands at | ; & and checks each.
bool only_harmless(const std::string& command)
{
    size_t pos = 0;
    // True at the start and after each separator, so the next word must be a listed program. "ps |
    // grep x" passes, with x checked only for its form, while "echo a; reboot" is refused at
    // reboot. Quotes are not interpreted: a separator inside them splits as well, so echo "a;b" is
    // refused.
    bool expect_program = true;
    while (pos < command.size()) {
        char c = command[pos];
        if (c == '|' || c == ';' || c == '&' || c == '\n') {
            expect_program = true;
            ++pos;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < command.size() && std::string(" \t|;&\n").find(command[end]) == std::string::npos)
            ++end;
        std::string word = command.substr(pos, end - pos);
        // These forms are refused wherever they stand, even as arguments: a leading slash, a slash
        // right after a quote, command substitution, and a word that begins with a redirection.
        if (!word.empty() && (word[0] == '/' || word.find("'/") != std::string::npos ||
                              word.find("\"/") != std::string::npos || word.find('`') != std::string::npos ||
                              word.find("$(") != std::string::npos || word[0] == '>' || word[0] == '<'))
            return false;
        if (expect_program && !is_harmless_program(word))
            return false;
        expect_program = false;
        pos = end;
    }
    return true;
}

void record(const std::string& command)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    device_make_dirs("/var/log");
    std::ofstream out(command_runner_record_path(), std::ios::app);
    out << command << '\n';
}

void close_descriptors_from(int first)
{
    struct rlimit lim;
    // Used when the limit cannot be read, is unlimited or is 65536 or more, which keeps the sweep
    // short. Closing a number that is not open merely fails.
    int max_fd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
        max_fd = static_cast<int>(lim.rlim_cur);
    for (int fd = first; fd < max_fd; ++fd)
        ::close(fd);
}

// fork and exec of the shell; stdout_fd >= 0 becomes the child's standard output.
// Unlike system(), the process's SIGINT and SIGQUIT are left as they are: many
// threads run commands at once, and a disposition swapped for the length of
// each could be left ignored for good, or hide the stop the process is asked
// for (the child takes the defaults at its exec).
int spawn_and_wait(const char* command, int stdout_fd, int read_fd, std::string* output, size_t max_bytes)
{
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    // SIGCHLD stays blocked in this thread until the child has been waited for. A signal mask
    // survives exec, so the child puts the old one back before it starts the shell.
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    int status = -1;
    int saved_errno = 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (stdout_fd >= 0) {
            // This must come before the sweep that closes the pipe. The duplicate on descriptor 1
            // does not inherit close-on-exec, so it stays open in the shell.
            dup2(stdout_fd, 1);
        }
        close_descriptors_from(3);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice; 127 is the shell's usual
        // code for a command not found.
        _exit(127);
    }
    if (pid < 0) {
        saved_errno = errno;
    } else {
        // The parent's copy of the write end has to go before reading starts, or the loop below
        // would never see the end of the output.
        if (stdout_fd >= 0)
            ::close(stdout_fd);
        if (read_fd >= 0) {
            char buf[512];
            for (;;) {
                ssize_t n = ::read(read_fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                // Reading goes on after the limit is reached, discarding the rest, so that the
                // child does not block on a full pipe. With max_bytes 600 and full reads, the
                // first adds 512 bytes, the second 88 and later ones nothing.
                if (output && output->size() < max_bytes)
                    output->append(buf, std::min(static_cast<size_t>(n), max_bytes - output->size()));
            }
        }
        for (;;) {
            if (waitpid(pid, &status, 0) >= 0)
                break;
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
        // Saved now because the close and mask calls below may overwrite errno.
        saved_errno = errno;
    }
    // After a failed fork the branch above that closes the write end was not taken.
    if (pid < 0 && stdout_fd >= 0)
        ::close(stdout_fd);
    if (read_fd >= 0)
        ::close(read_fd);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved_errno;
    return pid < 0 ? -1 : status;
}

} // namespace

bool command_runner_would_run(const std::string& command)
{
    return !device_root_is_simulated() || only_harmless(command);
}

std::string command_runner_record_path()
{
    return device_path("/var/log/recorded-commands.log");
}

int command_runner_exec(const char* command)
{
    // system() returns 0 for the no-op ":" only if a shell could run it.
    if (command == nullptr)
        return std::system(":") == 0 ? 1 : 0;
    if (!command_runner_would_run(command)) {
        record(command);
        int status = 0;
        if (command_player != nullptr && command_player->play_shell(command, &status))
            return status;
        return 0;
    }
    return spawn_and_wait(command, -1, -1, nullptr, 0);
}

int command_runner_capture(const std::string& command, std::string* output, size_t max_bytes)
{
    if (output)
        output->clear();
    if (!command_runner_would_run(command)) {
        record(command);
        // The player is not asked on this path, so a recorded command yields empty output and
        // status 0.
        return 0;
    }
    int fds[2];
    // Close-on-exec keeps a child that another thread forks at the same moment from holding the
    // write end past its exec, which would delay the end of the output. Both descriptors then pass
    // to spawn_and_wait, which closes them on success and on failure.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    return spawn_and_wait(command.c_str(), fds[1], fds[0], output, max_bytes);
}

std::vector<std::string> command_runner_recorded()
{
    std::lock_guard<std::mutex> lock(record_mutex);
    std::vector<std::string> lines;
    // If nothing has been recorded the file is missing, the stream fails to open and the list
    // stays empty.
    std::ifstream in(command_runner_record_path());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool command_runner_vformat(char* buffer, size_t buffer_size, const char* tag, const char* format, va_list args)
{
    if (buffer == nullptr || buffer_size == 0)
        return false;
    int length = std::vsnprintf(buffer, buffer_size, format, args);
    // vsnprintf reports the length the full text needs, without the terminator. A buffer of 8
    // therefore accepts 7 characters and refuses 8.
    if (length >= 0 && static_cast<size_t>(length) < buffer_size)
        return true;
    // Only the program's name goes into the log: its arguments may hold a key.
    char program[33] = {};
    size_t start = std::strspn(buffer, " \t");
    size_t name_length = std::strcspn(buffer + start, " \t|;&");
    // At most 32 characters are copied, and the zeroed array supplies the terminator. The copy
    // must be made before the buffer is emptied below.
    std::memcpy(program, buffer + start, std::min(name_length, sizeof program - 1));
    buffer[0] = '\0';
    LOG_ERROR(tag != nullptr ? tag : "command", "command \"%s ...\" of %d characters does not fit %zu: not run\n",
              log_safe_text(program).c_str(), length, buffer_size - 1);
    return false;
}

// Exit code 1 arrives as 256, whose bits 8-15 hold 1, and gives -1; death by signal 9 arrives as 9
// and gives -1 too.
int command_runner_status_ok(int status)
{
    if (status == -1)
        return -1;
    // Bits 0-6 carry a terminating signal, bits 8-15 the exit code.
    if ((status & 0x7f) != 0 || ((status >> 8) & 0xff) != 0)
        return -1;
    return 0;
}
namespace {

// fork and exec of a program with its arguments; output as in spawn_and_wait.
int spawn_argv_and_wait(const std::vector<std::string>& argv, std::string* output, size_t max_bytes)
{
    // The pointers refer to the strings in argv, which outlive the call. The array is built before
    // the fork because a child of a multithreaded process should not allocate memory before its
    // exec.
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    // Minus one marks the absence of a pipe. Without an output string the child keeps the parent's
    // standard output.
    int fds[2] = {-1, -1};
    if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (fds[1] >= 0)
            dup2(fds[1], 1);
        close_descriptors_from(3);
        execvp(words[0], words.data());
        _exit(127);
    }
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0)
            ::close(fds[0]);
        return -1;
    }
    if (fds[0] >= 0) {
        char buf[512];
        for (;;) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (output->size() < max_bytes)
                output->append(buf, std::min(static_cast<size_t>(n), max_bytes - output->size()));
        }
        ::close(fds[0]);
    }
    int status = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

bool command_runner_would_run_argv(const std::vector<std::string>& argv)
{
    if (!device_root_is_simulated())
        return true;
    // No shell will interpret these words, so separators and quotes inside them are harmless:
    // {"echo", "a;b"} runs. A later word that starts with a slash still causes the command to be
    // recorded.
    if (argv.empty() || !is_harmless_program(argv[0]))
        return false;
    for (const std::string& word : argv)
        if (!word.empty() && word[0] == '/')
            return false;
    return true;
}

int command_runner_run(const std::vector<std::string>& argv, std::string* output, size_t max_bytes)
{
    if (output != nullptr)
        output->clear();
    if (argv.empty() || argv[0].empty())
        return -1;
    if (command_runner_would_run_argv(argv))
        return spawn_argv_and_wait(argv, output, max_bytes);
    std::string line;
    for (const std::string& word : argv)
        line += (line.empty() ? "" : " ") + word;
    // Joining with spaces loses the word boundaries in the record; the player below receives the
    // original vector.
    record(line);
    std::string played;
    int status = 0;
    // The player is not told the limit, so it fills a separate string, which is cut to max_bytes
    // when it is copied out.
    if (command_player != nullptr && command_player->play(argv, &played, &status)) {
        if (output != nullptr)
            output->assign(played, 0, std::min(played.size(), max_bytes));
        return status;
    }
    return 0;
}

std::unique_ptr<CommandPlayer> set_command_player(std::unique_ptr<CommandPlayer> player)
{
    // After the swap the parameter holds the previous player, and returning it hands ownership to
    // the caller.
    std::swap(command_player, player);
    return player;
}
