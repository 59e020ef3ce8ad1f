// The simulator's trace of the messages on its links, for tests and for
// looking at a session: one line per message, the link's name ("ring" or
// "tty"), then "host: " and the command text of a message the host sent, or
// "mcu: " and the text of a reply. Byte-string values
// keep their printable bytes; other bytes and the backslash are written as
// \xNN so every message stays on one line. Each line is written out at once
// (to the file, or to the output thread that writes it).
#pragma once

#include <cstdio>
#include <string>

class MessageTrace {
public:
    MessageTrace() = default;
    ~MessageTrace();
    MessageTrace(const MessageTrace&) = delete;
    MessageTrace& operator=(const MessageTrace&) = delete;

    // Creates (or empties) the file; false with *error set.
    bool open(const std::string& path, std::string* error);
    // Writes to a stream opened elsewhere (the simulator's output thread's),
    // and closes it when it goes.
    void adopt(FILE* file) { file_ = file; }
    bool is_open() const { return file_ != nullptr; }
    // Writes "<link> <who>: <text>"; nothing while no file is open.
    void write(const char* link, const char* who, const std::string& text);

    // The text with every byte outside ' ' .. '~', and the backslash, as \xNN.
    static std::string escape(const std::string& text);

private:
    FILE* file_ = nullptr;
};
