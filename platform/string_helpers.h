// Small text and integer helpers shared by the host, the link layer and the
// application code. Stateless and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

// Times the value can be halved (toward zero) before it reaches 0.
int bit_length(int64_t value);

bool string_starts_with(const std::string& text, const std::string& prefix);
bool string_ends_with(const std::string& text, const std::string& suffix);

// Upper-cased copy of at most n - 1 characters, always terminated inside n bytes.
void copy_upper_bounded(const char* text, char* buffer, size_t n);

// Removes characters of the set at both ends / at the start / at the end.
std::string string_strip(const std::string& text, const std::string& set);
std::string string_lstrip(const std::string& text, const std::string& set);
std::string string_rstrip(const std::string& text, const std::string& set);
// Mode 0: start, 1: end, 2: both ends.
std::string string_trim(const std::string& text, int mode, const std::string& set);

// Pieces between delimiter characters; never yields empty pieces.
std::vector<std::string> string_split(const std::string& text, const std::string& delimiters);
// Pieces between successive matches of the expression.
std::vector<std::string> string_split_regex(const std::string& text, const std::string& expression);
bool regex_matches_equal(const std::smatch& a, const std::smatch& b);
