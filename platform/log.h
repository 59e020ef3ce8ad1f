// The log facility of the whole process. A line with the prefix
// "[tag][line][level][ms]:" goes into the active one of two 64 KiB memory
// buffers; a writer task of the platform thread pool moves the buffered lines
// every 50 ms to "/mnt/UDISK/log", a link to one of two files that take turns
// at 4 MiB. Before logger_init runs, lines go to standard error.
#pragma once

#include <functional>
#include <string>

enum LogLevel {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_ASSERT = 1,
    LOG_LEVEL_ERROR = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_INFO = 4,
    LOG_LEVEL_DEBUG = 5,
};

// Creates the buffers, opens the log file and starts the writer task on the
// platform thread pool (qm_tpool_init must have run). Once per process.
int logger_init(void);

// Module log call: the file argument is ignored; a level outside 0..5 is
// clamped to the table. The line is cut at 1023 characters and never
// dropped (a full buffer makes the caller wait). Returns the bytes appended.
int logger_write(const char* tag, int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Log call of code that brings its own level word and source path:
// "[level][file name][line][ms]:" + message + "\n", at most 1023 characters.
int logger_write_src(const char* level, const char* path, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Writes the log files, encrypted, as "<directory>/log_1" and "<directory>/log_2"
// (a device path). Returns the result of the second encryption.
int logger_export(const char* directory);

// The text with every control character (tab excepted) replaced by '?', for
// log lines that carry text from outside (touch screen, cloud) so that such
// text cannot forge log lines.
std::string log_safe_text(const std::string& text);

// Module log calls: LOG_INFO("mcu", "text %d\n", 3) logs with this source line.
#define LOG_ERROR(tag, ...) logger_write(tag, LOG_LEVEL_ERROR, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_WARN(tag, ...) logger_write(tag, LOG_LEVEL_WARN, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_INFO(tag, ...) logger_write(tag, LOG_LEVEL_INFO, "__FILE__", __LINE__, __VA_ARGS__)
#define LOG_DEBUG(tag, ...) logger_write(tag, LOG_LEVEL_DEBUG, "__FILE__", __LINE__, __VA_ARGS__)

// For tests and the end of a process that could not start: writes every
// buffered line out now, stops the writer task and closes the file, so that
// logger_init can run again (in another device root).
void logger_deinit(void);
// For tests: every line is also handed to this observer (an empty one stops it).
void logger_set_tap(std::function<void(const std::string& line)> tap);
// Watchers see every line too, beside the tap, as long as they are added: the
// operator channel follows the replies of the line it handed to the host this
// way. The watcher runs on the writing thread, under the log's own lock, so
// it must be quick and must not log. Returns the id that removes it.
int logger_add_watcher(std::function<void(const std::string& line)> watcher);
void logger_remove_watcher(int id);
