#include "platform/log.h"

#include "platform/log_file.h"
#include "platform/log_writer.h"
#include "platform/qm_queue.h"
#include "platform/qm_tpool.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

const char* const level_names[] = {"", "Assert", "Error", "Warn", "Info", "Debug"};
constexpr size_t LINE_BUFFER = 1024;
constexpr uint32_t BUFFER_BYTES = 65536;
constexpr useconds_t WRITER_PERIOD_US = 50 * 1000;

struct Logger {
    qm_queue_t* buffers[2] = {nullptr, nullptr};
    std::atomic<int> active{0};  // index of the buffer lines go to
    std::mutex role_mutex;       // the exchange of the two roles
    // Lines go in whole: a writer waiting for room must not let another
    // writer's line into the middle of its own.
    std::mutex append_mutex;
    // The file is written by the writer task and by an export.
    std::mutex stream_mutex;
    LogFile file;
    thread_t* writer = nullptr;
    bool ready = false;  // guarded by append_mutex
    unsigned char chunk[BUFFER_BYTES];

    std::mutex tap_mutex;
    std::function<void(const std::string&)> tap;
    std::map<int, std::function<void(const std::string&)>> watchers;  // guarded by tap_mutex
    int next_watcher = 1;
};

Logger logger;

int clamp_level(int level)
{
    return std::min(std::max(level, static_cast<int>(LOG_LEVEL_NONE)), static_cast<int>(LOG_LEVEL_DEBUG));
}

// Moves everything in the queue to the file. The caller holds the stream lock.
bool drain(qm_queue_t* queue)
{
    bool wrote = false;
    while (qm_queue_is_empty(queue) == 0) {
        uint32_t got = qm_queue_try_read(queue, logger.chunk, BUFFER_BYTES);
        if (got > 0) {
            logger.file.append(reinterpret_cast<const char*>(logger.chunk), got);
            wrote = true;
        }
    }
    return wrote;
}

void append_line(const char* line, size_t length)
{
    {
        std::lock_guard<std::mutex> lock(logger.append_mutex);
        if (logger.ready)
            qm_queue_write(logger.buffers[logger.active.load()], line, static_cast<uint32_t>(length));
        else
            std::fwrite(line, 1, length, stderr);
    }
    std::lock_guard<std::mutex> lock(logger.tap_mutex);
    if (!logger.tap && logger.watchers.empty())
        return;
    std::string text(line, length);
    if (logger.tap)
        logger.tap(text);
    for (auto& watcher : logger.watchers)
        watcher.second(text);
}

void logger_thread(thread_t* thread, void*)
{
    while (qm_tpool_thread_cancelled(thread) == 0) {
        logger_flush_pass();
        usleep(WRITER_PERIOD_US);
    }
    logger_flush_pass();
}

// Whether the whole formatted message, `size` characters, ends with a line
// end. Only a message too long for the line buffer is formatted again.
bool message_ends_a_line(const char* format, va_list args, size_t size)
{
    std::vector<char> whole(size + 1);
    int again = std::vsnprintf(whole.data(), whole.size(), format, args);
    return again > 0 && whole[static_cast<size_t>(again) - 1] == '\n';
}

int format_and_append(char* buffer, int used, const char* format, va_list args, size_t limit, bool line_end)
{
    if (used < 0)
        return 0;
    size_t length = std::min(static_cast<size_t>(used), limit - 1);
    if (length < limit - 1) {
        va_list again;
        va_copy(again, args);
        int more = std::vsnprintf(buffer + length, limit - length, format, args);
        if (more > 0 && length + static_cast<size_t>(more) > limit - 1 && !line_end &&
            message_ends_a_line(format, again, static_cast<size_t>(more))) {
            // A cut message keeps its line end, or the next record would
            // continue this line in the file.
            length = limit - 1;
            buffer[length - 1] = '\n';
        } else if (more > 0) {
            length = std::min(length + static_cast<size_t>(more), limit - 1);
        }
        va_end(again);
    }
    if (line_end)
        buffer[length++] = '\n';
    append_line(buffer, length);
    return static_cast<int>(length);
}

} // namespace

void logger_flush_pass()
{
    std::lock_guard<std::mutex> stream(logger.stream_mutex);
    if (logger.buffers[0] == nullptr)
        return;
    int active = logger.active.load();
    // A line that went to the buffer just as the roles changed is older than
    // everything in the active buffer: it goes out first.
    bool wrote = drain(logger.buffers[1 - active]);
    if (qm_queue_is_empty(logger.buffers[active]) == 0) {
        {
            std::lock_guard<std::mutex> roles(logger.role_mutex);
            logger.active.store(1 - active);
        }
        wrote = drain(logger.buffers[active]) || wrote;
    }
    if (wrote)
        logger.file.sync();
}

void logger_with_stream(const std::function<void()>& action)
{
    std::lock_guard<std::mutex> stream(logger.stream_mutex);
    action();
}

int logger_init(void)
{
    std::lock_guard<std::mutex> stream(logger.stream_mutex);
    {
        std::lock_guard<std::mutex> lock(logger.append_mutex);
        if (logger.ready)
            return 0;
        if (qm_queue_create(&logger.buffers[0], 1, BUFFER_BYTES) != 0 ||
            qm_queue_create(&logger.buffers[1], 1, BUFFER_BYTES) != 0)
            return -1;
        logger.active.store(0);
        logger.file.open();
        logger.ready = true;
    }
    return qm_tpool_create_thread(&logger.writer, logger_thread, nullptr, 0, 0, 0, 0);
}

void logger_deinit(void)
{
    {
        std::lock_guard<std::mutex> lock(logger.append_mutex);
        if (!logger.ready)
            return;
        logger.ready = false;
    }
    if (logger.writer != nullptr) {
        qm_tpool_cancel_thread(logger.writer);
        qm_tpool_wait_finished(logger.writer, 0);
        qm_tpool_destroy_thread(&logger.writer);
    }
    logger_flush_pass();
    std::lock_guard<std::mutex> stream(logger.stream_mutex);
    logger.file.close();
    qm_queue_destroy(&logger.buffers[0]);
    qm_queue_destroy(&logger.buffers[1]);
}

void logger_set_tap(std::function<void(const std::string& line)> tap)
{
    std::lock_guard<std::mutex> lock(logger.tap_mutex);
    logger.tap = std::move(tap);
}

int logger_add_watcher(std::function<void(const std::string& line)> watcher)
{
    std::lock_guard<std::mutex> lock(logger.tap_mutex);
    int id = logger.next_watcher++;
    logger.watchers[id] = std::move(watcher);
    return id;
}

void logger_remove_watcher(int id)
{
    std::lock_guard<std::mutex> lock(logger.tap_mutex);
    logger.watchers.erase(id);
}

int logger_write(const char* tag, int level, const char* /*file*/, int line, const char* format, ...)
{
    char buffer[LINE_BUFFER];
    int used = std::snprintf(buffer, sizeof buffer, "[%s][%d][%s][%llu]:", tag, line,
                             level_names[clamp_level(level)], static_cast<unsigned long long>(utils_get_ms()));
    va_list args;
    va_start(args, format);
    int appended = format_and_append(buffer, used, format, args, sizeof buffer, false);
    va_end(args);
    return appended;
}

int logger_write_src(const char* level, const char* path, int line, const char* format, ...)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = (slash != nullptr && slash[1] != '\0') ? slash + 1 : path;
    char buffer[LINE_BUFFER];
    int used = std::snprintf(buffer, sizeof buffer - 1, "[%s][%s][%d][%llu]:", level, name, line,
                             static_cast<unsigned long long>(utils_get_ms()));
    va_list args;
    va_start(args, format);
    // The line with its line end holds at most 1023 characters.
    int appended = format_and_append(buffer, used, format, args, sizeof buffer - 1, true);
    va_end(args);
    return appended;
}

std::string log_safe_text(const std::string& text)
{
    std::string safe = text;
    for (char& c : safe) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            c = '?';
    }
    return safe;
}
