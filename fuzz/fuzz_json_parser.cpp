// Arbitrary bytes through the JSON parser (as a counted text, never read past
// its length). For every tree that parses:
//   - the formatted and the compact print succeed, or fail only because a
//     number's text would be longer than 25 characters;
//   - each printed text parses back to the same structure: the same kinds in
//     the same places (a number that is not finite prints as null), the same
//     keys in the same order and the same strings;
//   - a deep copy prints as the original does.
#include "fuzz/fuzz_root.h"
#include "platform/json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool has_overlong_number(const json_item_t* item)
{
    for (; item != nullptr; item = item->next) {
        char text[64];
        if (json_is_number(item) && json_format_number(item, text, sizeof(text)) < 0)
            return true;
        if (has_overlong_number(item->child))
            return true;
    }
    return false;
}

int printed_kind(const json_item_t* item)
{
    if (json_is_number(item) && !std::isfinite(item->double_value))
        return JSON_NULL;
    return item->type & 0xFF;
}

bool same_text(const char* a, const char* b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Same kinds, keys and strings, child by child.
bool same_structure(const json_item_t* a, const json_item_t* b)
{
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (printed_kind(a) != printed_kind(b) || !same_text(a->key, b->key))
            return false;
        if (json_is_string(a) && !same_text(a->text_value, b->text_value))
            return false;
        if (!same_structure(a->child, b->child))
            return false;
    }
    return a == nullptr && b == nullptr;
}

std::string print_and_release(char* printed)
{
    std::string text(printed);
    json_free(printed);
    return text;
}

void check_round_trip(const json_item_t* tree, bool formatted)
{
    char* printed = formatted ? json_print(tree) : json_print_unformatted(tree);
    if (printed == nullptr) {
        FUZZ_CHECK(has_overlong_number(tree), "a print failed with no number longer than 25 characters");
        return;
    }
    std::string text = print_and_release(printed);
    json_item_t* again = json_parse_with_length(text.data(), text.size());
    FUZZ_CHECK(again != nullptr, "a printed tree does not parse back: " + text);
    bool same = same_structure(tree, again);
    json_delete(again);
    FUZZ_CHECK(same, "a printed tree parses back to another structure: " + text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    json_item_t* tree = json_parse_with_length(reinterpret_cast<const char*>(data), size);
    if (tree == nullptr)
        return 0;
    check_round_trip(tree, true);
    check_round_trip(tree, false);
    json_item_t* copy = json_duplicate(tree, 1);
    FUZZ_CHECK(copy != nullptr, "a tree could not be copied");
    char* original = json_print_unformatted(tree);
    char* copied = json_print_unformatted(copy);
    FUZZ_CHECK((original == nullptr) == (copied == nullptr), "a copy prints where the original does not, or back");
    if (original != nullptr)
        FUZZ_CHECK(print_and_release(original) == print_and_release(copied), "a copy prints differently");
    json_delete(copy);
    json_delete(tree);
    return 0;
}
