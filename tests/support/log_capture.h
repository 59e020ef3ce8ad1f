// Collects the log lines written while it lives (through the log facility's
// test tap), for tests that check what was logged.
#pragma once

#include "platform/log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture()
    {
        logger_set_tap([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { logger_set_tap(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // The messages (the text after the "[tag][line][level][ms]:" prefix) of
    // the lines with this tag, as "Level:message".
    std::vector<std::string> messages(const std::string& tag)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.compare(0, tag.size() + 2, "[" + tag + "]") != 0)
                continue;
            size_t level_start = line.find('[', line.find(']', tag.size() + 2) + 1) + 1;
            size_t level_end = line.find(']', level_start);
            size_t colon = line.find("]:", level_end + 1);
            found.push_back(line.substr(level_start, level_end - level_start) + ":" + line.substr(colon + 2));
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
