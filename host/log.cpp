/*
 * Builds a log line in a fixed stack buffer, prefix first, then the caller's text, and writes it
 * to standard error.
 */
#include "host/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

const char* const level_names[] = {"", "Assert", "Error", "Warn", "Info", "Debug"};

unsigned long long raw_monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}

} // namespace

int logger_write(const char* tag, int level, const char* /*file*/, int line, const char* format, ...)
{
    // Levels outside the table are pulled to its nearest end, since the level is the index into
    // the names.
    if (level < 0)
        level = 0;
    if (level > LOG_LEVEL_DEBUG)
        level = LOG_LEVEL_DEBUG;
    char buffer[1024];
    int used = std::snprintf(buffer, sizeof buffer, "[%s][%d][%s][%llu]:", tag, line, level_names[level],
                             raw_monotonic_ms());
    if (used < 0)
        return 0;
    // snprintf returns the length it wanted, so a prefix that fills the buffer leaves the text
    // out; longer text is cut at 1023 characters in all.
    if (used < static_cast<int>(sizeof buffer)) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format, args);
        va_end(args);
    }
    std::fputs(buffer, stderr);
    return static_cast<int>(std::char_traits<char>::length(buffer));
}
