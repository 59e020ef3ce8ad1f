#include "host/console_reply.h"

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<int> console_descriptor{0};

// Nobody may be listening on the console: a failed write is not an error.
void write_ignoring_errors(int fd, const char* data, size_t length)
{
    ssize_t ignored = ::write(fd, data, length);
    (void)ignored;
}

void reply(const char* prefix, const std::string& text)
{
    std::string line = prefix + text;
    int fd = console_descriptor.load();
    write_ignoring_errors(fd, line.data(), line.size());
    write_ignoring_errors(fd, "\r\n", 2);
}

} // namespace

void console_reply_info(const std::string& text)
{
    reply("[Info] ", text);
}

void console_reply_error(const std::string& text)
{
    reply("[Error] ", text);
}

void console_reply_debug(const std::string& text)
{
    reply("[Debug] ", text);
}

void console_set_fd(int fd)
{
    console_descriptor.store(fd);
}

int console_fd()
{
    return console_descriptor.load();
}
