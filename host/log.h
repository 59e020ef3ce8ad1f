// The log facility of the whole process: a line with the prefix
// "[tag][line][level][ms]:" goes into a memory buffer that a writer task moves
// to "/mnt/UDISK/log". Before logger_init runs, lines go to standard error.
#pragma once

#include <string>

enum LogLevel {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_ASSERT = 1,
    LOG_LEVEL_ERROR = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_INFO = 4,
    LOG_LEVEL_DEBUG = 5,
};

int logger_write(const char* tag, int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Module log calls: LOG_INFO("mcu", "text %d\n", 3) logs with this source line.
#define LOG_ERROR(tag, ...) logger_write(tag, LOG_LEVEL_ERROR, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_WARN(tag, ...) logger_write(tag, LOG_LEVEL_WARN, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_INFO(tag, ...) logger_write(tag, LOG_LEVEL_INFO, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_DEBUG(tag, ...) logger_write(tag, LOG_LEVEL_DEBUG, "__FILE__", __LINE__, __VA_ARGS__)
