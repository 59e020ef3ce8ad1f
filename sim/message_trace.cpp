/*
 * Appends each message to the trace as one flushed line, with escape keeping line breaks and other
 * unprintable bytes out of it.
 */
#include "sim/message_trace.h"

#include <cerrno>
#include <cstring>

MessageTrace::~MessageTrace()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool MessageTrace::open(const std::string& path, std::string* error)
{
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr) {
        *error = "cannot write the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void MessageTrace::write(const char* link, const char* who, const std::string& text)
{
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%s %s: %s\n", link, who, escape(text).c_str());
    std::fflush(file_);
}

std::string MessageTrace::escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte > '~' || byte == '\\') {
            // Four characters and the closing null: a newline, byte 10, becomes \x0a. Escaping the
            // backslash too keeps a literal \x0a in the text distinguishable from an escaped
            // newline.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}
