// The file side of the log: "/mnt/UDISK/log" is a link to "/mnt/UDISK/log1"
// or "/mnt/UDISK/log2", the file being written. A file never grows past
// 4 MiB; the next bytes go to the other file, emptied first. Not locked: the
// logger serialises every use.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class LogFile {
public:
    static constexpr const char* LINK = "/mnt/UDISK/log";
    static constexpr const char* FIRST = "/mnt/UDISK/log1";
    static constexpr const char* SECOND = "/mnt/UDISK/log2";
    static constexpr long SWITCH_SIZE = 4194304;

    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the file the link names for appending; on a first start creates
    // both files empty and the link to the first. False when nothing opened.
    bool open();
    bool is_open() const { return stream_ != nullptr; }
    // Appends the bytes, switching files at the 4 MiB mark.
    void append(const char* data, size_t length);
    // Flushes the stream and forces the file to storage.
    void sync();
    void close();

private:
    long current_length();
    void switch_files();

    FILE* stream_ = nullptr;
};
