/*
 * Sends prefixed reply lines to the console descriptor and then to the registered watchers. The
 * descriptor and the watched flag are atomic, so a reply without watchers takes no lock; the
 * watcher map itself is guarded by watchers_mutex.
 */
#include "host/console_reply.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<int> console_descriptor{0};

std::mutex watchers_mutex;
std::map<int, std::function<void(const std::string&)>> watchers;
int next_watcher = 1;
std::atomic<bool> watched{false};

// Nobody may be listening on the console: a failed write is not an error.
void write_ignoring_errors(int fd, const char* data, size_t length)
{
    ssize_t ignored = ::write(fd, data, length);
    (void)ignored;
}

void reply(const char* prefix, const std::string& text)
{
    std::string line = prefix + text;
    // Loaded once, so the text and its line end go to the same descriptor even if console_set_fd()
    // runs in between.
    int fd = console_descriptor.load();
    write_ignoring_errors(fd, line.data(), line.size());
    write_ignoring_errors(fd, "\r\n", 2);
    if (!watched.load())
        return;
    // Held during the calls, so a watcher must not add or remove watchers either. In return, a
    // watcher is no longer running once console_remove_watcher() has returned on another thread.
    std::lock_guard<std::mutex> lock(watchers_mutex);
    for (auto& watcher : watchers)
        watcher.second(line);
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

int console_add_watcher(std::function<void(const std::string& line)> watcher)
{
    std::lock_guard<std::mutex> lock(watchers_mutex);
    int id = next_watcher++;
    watchers[id] = std::move(watcher);
    watched = true;
    return id;
}

void console_remove_watcher(int id)
{
    std::lock_guard<std::mutex> lock(watchers_mutex);
    watchers.erase(id);
    watched = !watchers.empty();
}
