// Runs the firmware simulator (or any program that prints a ready line) as a
// child process for a test: started with its arguments, waited for until it
// prints its ready line, stopped with SIGTERM (SIGKILL if it hangs) when the
// object goes. Its standard output and standard error are collected; when the
// test has failed, their last lines are printed as the object goes.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class SimProcess {
public:
    // own_group: the process leads a process group of its own (what it
    // starts joins it), so that a signal can reach the group as a terminal's
    // Ctrl-C reaches its foreground job.
    SimProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& ready_line = "mcu-sim ready", bool own_group = false);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the ready line was seen (the constructor waits up to 10 s).
    bool ready() const { return ready_; }
    // Waits up to `timeout` seconds for output containing `text`; false at once
    // when the process has ended without printing it.
    bool wait_for_output(const std::string& text, double timeout);
    std::string output();
    // The process id while it runs (for its /proc entry); -1 once it ended.
    pid_t pid() const { return pid_; }
    // Sends a signal to the running process; false when it is not running.
    bool send_signal(int signal_number);
    // Sends a signal to the process group it leads (own_group only).
    bool signal_group(int signal_number);
    // Stops the process; returns its exit status as waitpid reports it.
    int stop();
    // Waits up to `timeout` seconds for the process to end by itself; true
    // when it did (its status is then what stop() returns).
    bool wait_exit(double timeout);

private:
    void collect();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool ready_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
    bool closed_ = false;  // the process closed its output (it ended)
    int status_ = -1;
    bool own_group_ = false;
    std::string program_;
};
