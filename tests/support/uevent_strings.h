// A hot-plug datagram as the kernel lays it out: NUL-separated strings.
#pragma once

#include <algorithm>
#include <string>
#include <sys/types.h>
#include <vector>

// The strings of one datagram of n bytes.
inline std::vector<std::string> uevent_strings(const char* buffer, ssize_t n)
{
    std::vector<std::string> strings;
    const std::string text(buffer, static_cast<size_t>(n));
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\0', pos);
        strings.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return strings;
}

// True when one of the strings is the text.
inline bool has_string(const std::vector<std::string>& strings, const std::string& text)
{
    return std::find(strings.begin(), strings.end(), text) != strings.end();
}
