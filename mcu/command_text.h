// MCU command text ("63 id=5 2=1234567 3=1"): splitting it into words and
// pairing its values with the parameters of the message's format.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using CommandPair = std::pair<std::string, std::string>;  // parameter name, value text

// Splits at every blank: consecutive blanks give empty words, a trailing
// blank an empty last word.
std::vector<std::string> split_command_words(const std::string& text);

// Pairs the words after the message name with the format's parameters.
// When there are no more words than parameters, every word holding "=" is
// one pair in text order (names are not compared). More words mean a byte
// string held blanks: each parameter's value then runs from the word naming
// it up to the word naming the next parameter, joined by single blanks.
std::vector<CommandPair> pair_command_values(const std::vector<std::string>& words,
                                             const std::vector<std::string>& param_names);

// Reads a value the way it is written: optional sign, "0x" hexadecimal,
// leading "0" octal, else decimal; stops at the first character that does not
// belong to the number. A minus sign gives the two's complement (64 bits);
// callers send the low 32 bits.
uint64_t parse_command_number(const std::string& value);
