/*
 * Stateless helpers for halving counts, prefix and suffix tests, bounded upper-casing, trimming
 * and splitting. The three strip functions are string_trim with a fixed mode. The two splitters
 * differ on empty pieces: string_split skips them, while string_split_regex can return them.
 */
#include "platform/string_helpers.h"

#include <cctype>

// Division rounds toward zero, so negative values end too: 5 goes 2, 1, 0 and gives 3, and -8
// gives 4. Zero gives 0.
int bit_length(int64_t value)
{
    int bits = 0;
    while (value != 0) {
        value /= 2;
        ++bits;
    }
    return bits;
}

bool string_starts_with(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool string_ends_with(const std::string& text, const std::string& suffix)
{
    // Without the size test first, the start position would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void copy_upper_bounded(const char* text, char* buffer, size_t n)
{
    if (n == 0)
        return;
    size_t i = 0;
    // One byte is kept for the terminator: with n = 4, "abcdef" becomes "ABC".
    for (; i + 1 < n && text[i] != '\0'; ++i)
        buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    buffer[i] = '\0';
}

// With mode 2 and the set "-", "--ab-" gives first = 2 and last = 4, hence "ab". A text made up of
// set characters gives an empty string; an empty set or an unknown mode returns the text
// unchanged.
std::string string_trim(const std::string& text, int mode, const std::string& set)
{
    if (set.empty())
        return text;
    size_t first = 0;
    size_t last = text.size();
    if (mode == 0 || mode == 2) {
        first = text.find_first_not_of(set);
        if (first == std::string::npos)
            return "";
    }
    if (mode == 1 || mode == 2) {
        size_t pos = text.find_last_not_of(set);
        if (pos == std::string::npos)
            return "";
        last = pos + 1;
    }
    return text.substr(first, last - first);
}

std::string string_strip(const std::string& text, const std::string& set)
{
    return string_trim(text, 2, set);
}

std::string string_lstrip(const std::string& text, const std::string& set)
{
    return string_trim(text, 0, set);
}

std::string string_rstrip(const std::string& text, const std::string& set)
{
    return string_trim(text, 1, set);
}

// Delimiters are single characters, and a run of them separates once: "a,,b," split at "," gives
// "a" and "b". With no delimiters, a non-empty text comes back as one piece.
std::vector<std::string> string_split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        pos = end;
    }
    return pieces;
}

std::vector<std::string> string_split_regex(const std::string& text, const std::string& expression)
{
    std::regex re(expression);
    std::vector<std::string> pieces;
    // Index -1 selects the text between matches. A match at the very start yields an empty first
    // piece, but nothing is added after a match at the very end. A malformed expression throws
    // std::regex_error.
    std::sregex_token_iterator it(text.begin(), text.end(), re, -1), end;
    for (; it != end; ++it)
        pieces.push_back(*it);
    return pieces;
}

// Compares the matched text alone, not its position or groups; two failed searches count as equal.
bool regex_matches_equal(const std::smatch& a, const std::smatch& b)
{
    return a.str(0) == b.str(0);
}
