// The lines of an open G-code file, one at a time, with the byte offset
// reached after each. Positions and sizes are 64-bit: files of 2 GiB and more
// are read like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The longest line a print file may hold: far beyond any slicer's (their
// longest are settings comments of a few kilobytes), and a line is bounded as
// it is read, so one without a line feed in megabytes cannot fill the memory.
constexpr size_t GCODE_LINE_MAX = 65536;

class GCodeLineSource {
public:
    enum class Read {
        line,  // a line ended by a line feed
        last_line,  // the last line: the file ended before a line feed
        failed,  // a read error before the end of the file
        too_long,  // a line of more than GCODE_LINE_MAX bytes; nothing of it is kept
    };

    virtual ~GCodeLineSource() = default;
    // Reads the next line without its line feed. Once the end is reached
    // (last_line given) it is not called again.
    virtual Read read_line(std::string& line) = 0;
    // The byte offset after the last line read.
    virtual int64_t position() const = 0;
    virtual int64_t size() const = 0;
    // Continues with the line at this byte offset; false when the source
    // cannot go there (it then reads on where it was).
    virtual bool seek(int64_t /*offset*/) { return false; }
};

// Reads a file descriptor open for reading (and takes it over); null when the
// descriptor cannot be read as a stream.
std::unique_ptr<GCodeLineSource> make_file_line_source(int fd);
