// The operator's status line is words "KEY=VALUE".
#pragma once

#include <sstream>
#include <string>

// The value of KEY in a status line, or "".
inline std::string status_word(const std::string& status, const std::string& key)
{
    std::istringstream words(status);
    for (std::string word; words >> word;)
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    return "";
}
