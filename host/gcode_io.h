// Runs G-code text through the dispatcher as if it had been received, with a
// pending acknowledgement, under the dispatch mutex. Only on the printer host
// thread: other threads hand their lines over through the command queues.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

class Printer;

class GCodeIO {
public:
    explicit GCodeIO(Printer& printer);
    GCodeIO(const GCodeIO&) = delete;
    GCodeIO& operator=(const GCodeIO&) = delete;

    // Formats one line (of any length) and runs it.
    void run_gcode_fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void run_gcode(const std::string& line);

    // Reading G-code from a file (a device path), a block of lines per call.
    void open_input_file(const std::string& path);
    void process_input_file();

private:
    Printer& printer_;
    std::ifstream input_;
    int64_t input_size_ = 0;
    int64_t input_position_ = 0;
};
