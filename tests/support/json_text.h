// JSON helpers for tests: texts and trees owned by RAII holders.
#pragma once

#include "platform/json.h"

#include <memory>
#include <string>

struct JsonDeleter {
    void operator()(json_item_t* item) const { json_delete(item); }
};
using JsonTree = std::unique_ptr<json_item_t, JsonDeleter>;

// The printed text (formatted or not); "<null>" when the print failed.
inline std::string json_text(const json_item_t* item, bool formatted = true)
{
    char* printed = formatted ? json_print(item) : json_print_unformatted(item);
    if (printed == nullptr)
        return "<null>";
    std::string text(printed);
    json_free(printed);
    return text;
}

inline JsonTree json_tree(const std::string& text)
{
    return JsonTree(json_parse(text.c_str()));
}
