/*
 * Spawns a program with its standard output and error joined in one pipe, while a reader thread
 * gathers what it prints into a shared buffer. The constructor starts the thread and waits for the
 * ready line; the waiting methods poll that buffer, or the process itself, every 5 ms. The lock
 * guards the buffer and the closed flag but not the process id or status, so calls that signal or
 * end the process belong on one thread.
 */
#include "tests/support/sim_process.h"

#include "tests/support/log_tails.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string& ready_line, bool own_group)
    : own_group_(own_group), program_(program)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // argv holds pointers into these strings, so words must be complete before they are taken and
    // must outlive the spawn.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid its group id, which is why signal_group can address
        // the group as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent's write end had to go first: read reports end of file only when no write end is
    // left open. After a failed spawn that is at once, so the reader still finishes.
    out_fd_ = pipe_fds[0];
    reader_ = std::thread(&SimProcess::collect, this);
    if (pid_ > 0)
        // A bound only: a loaded machine starting a sanitizer build can take long.
        ready_ = wait_for_output(ready_line, 60.0);
}

SimProcess::~SimProcess()
{
    stop();
    // After a failed spawn stop() returns early and leaves the reader to be joined here. Once it
    // is joined, output_ needs no lock below.
    if (reader_.joinable())
        reader_.join();
    // A failed test shows what the program said last (the simulator names
    // the fault it shut down for, and counts late commands as it stops).
    if (::testing::Test::HasFailure())
        std::printf("--- the last 40 lines of %s's output ---\n%s", program_.c_str(),
                    last_lines(output_, 40).c_str());
    if (out_fd_ >= 0)
        ::close(out_fd_);
}

void SimProcess::collect()
{
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(out_fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        output_.append(buffer, static_cast<size_t>(n));
    }
}

bool SimProcess::wait_for_output(const std::string& text, double timeout)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Searched before closed_ is looked at, so text printed just before the end still
            // counts. The search covers the whole output, so text split over two reads is found
            // too.
            if (output_.find(text) != std::string::npos)
                return true;
            if (closed_)
                return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string SimProcess::output()
{
    std::lock_guard<std::mutex> guard(lock_);
    return output_;
}

bool SimProcess::wait_exit(double timeout)
{
    if (pid_ <= 0)
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        // Once reaped, the pid may be given to another process, so it is forgotten; stop() then
        // returns the status saved here.
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
            if (reader_.joinable())
                reader_.join();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool SimProcess::send_signal(int signal_number)
{
    return pid_ > 0 && ::kill(pid_, signal_number) == 0;
}

bool SimProcess::signal_group(int signal_number)
{
    return pid_ > 0 && own_group_ && ::kill(-pid_, signal_number) == 0;
}

// Gives -1 for a process that never started, and the saved status on a repeated call.
int SimProcess::stop()
{
    if (pid_ <= 0)
        return status_;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (reader_.joinable())
        reader_.join();
    return status_;
}
