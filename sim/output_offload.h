// The simulator's files (its trace, output timeline, carriage positions) and
// its standard output and error, written by a thread of their own.
//
// The loop stands in for a real-time MCU and must never wait on the disk. A
// write to a file may: on a crowded machine the kernel writes the file's last
// page back while the next line goes into it, and the write waits for that
// page as long as the disk takes (0.4 s measured under a build folder's tar
// copy). Here the loop writes into a pipe of a megabyte instead; the thread
// moves the bytes on to their file, in order. The loop waits only when a
// megabyte of its output is held up behind the disk.
//
// Lines thus reach their file a moment after the loop wrote them, no longer
// before the firmware's next answer: a reader waits for the line it expects.
#pragma once

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

class OutputOffload {
public:
    OutputOffload() = default;
    ~OutputOffload();
    OutputOffload(const OutputOffload&) = delete;
    OutputOffload& operator=(const OutputOffload&) = delete;

    // Creates (or empties) the file at `path` and returns a stream whose
    // writes reach it through the thread; null with the reason in *error. The
    // caller closes the stream.
    FILE* open_file(const std::string& path, std::string* error);
    // Standard output and error go through the thread as well from now on,
    // until finish puts them back.
    bool take_standard_streams(std::string* error);
    // Starts the thread; nothing may be added afterwards.
    bool start(std::string* error);
    // Writes out everything written so far, ends the thread and puts the
    // standard streams back. Called once the loop has ended.
    void finish();

private:
    struct Route {
        int from = -1;  // read end of the pipe
        int to = -1;    // the file, or the standard stream as it was
    };

    bool make_route(int to, int* write_end, std::string* error);
    void run();
    // Moves what the pipe holds now to its file; false once it has ended.
    bool forward(Route& route);

    std::vector<Route> routes_;
    int stop_pipe_[2] = {-1, -1};
    int saved_out_ = -1;
    int saved_err_ = -1;
    std::thread thread_;
    bool finished_ = false;
};
