/*
 * Splits a command line into words and pairs them with parameter names, choosing between two
 * methods by word count. If the words are no more than the message name plus one per parameter,
 * each pair comes from the word's own text; a surplus means some value held blanks, so the
 * format's names then mark where each value begins. No error is reported: a missing parameter
 * shows up as an absent pair or an empty value.
 */
#include "mcu/command_text.h"

#include <cstdlib>

std::vector<std::string> split_command_words(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

namespace {

// The part before the first "=" of a word that holds one.
bool word_names(const std::string& word, const std::string& name)
{
    size_t equals = word.find('=');
    return equals != std::string::npos && word.compare(0, equals, name) == 0 && equals == name.size();
}

std::string value_of(const std::string& word)
{
    return word.substr(word.find('=') + 1);
}

std::vector<CommandPair> pair_in_text_order(const std::vector<std::string>& words)
{
    std::vector<CommandPair> pairs;
    for (size_t i = 1; i < words.size(); ++i) {
        size_t equals = words[i].find('=');
        if (equals != std::string::npos)
            pairs.emplace_back(words[i].substr(0, equals), words[i].substr(equals + 1));
    }
    return pairs;
}

std::vector<CommandPair> pair_by_format(const std::vector<std::string>& words,
                                        const std::vector<std::string>& param_names)
{
    std::vector<CommandPair> pairs;
    if (param_names.empty()) {
        // Extra words after a message without parameters: one unnamed value,
        // which can never match the format.
        std::string joined;
        for (size_t i = 1; i < words.size(); ++i)
            joined += (i > 1 ? " " : "") + words[i];
        pairs.emplace_back("", joined);
        return pairs;
    }
    size_t pos = 1;
    // With names id and data, the words "9 id=1 data=a b" give id "1" and data "a", and the last
    // loop turns the latter into "a b". A name that is not found sends the remaining words into
    // the previous value and leaves itself and the later names empty.
    for (const std::string& name : param_names) {
        // Words before this parameter's word belong to the previous value.
        while (pos < words.size() && !word_names(words[pos], name)) {
            if (!pairs.empty())
                pairs.back().second += " " + words[pos];
            ++pos;
        }
        if (pos < words.size())
            pairs.emplace_back(name, value_of(words[pos++]));
        else
            pairs.emplace_back(name, "");
    }
    // There is at least one pair here, since the loop above adds one per name.
    for (; pos < words.size(); ++pos)
        pairs.back().second += " " + words[pos];
    return pairs;
}

} // namespace

std::vector<CommandPair> pair_command_values(const std::vector<std::string>& words,
                                             const std::vector<std::string>& param_names)
{
    if (words.size() <= param_names.size() + 1)
        return pair_in_text_order(words);
    return pair_by_format(words, param_names);
}

uint64_t parse_command_number(const std::string& value)
{
    // Text without a number gives 0 and a value beyond 64 bits the largest one, with no sign of
    // failure.
    return std::strtoull(value.c_str(), nullptr, 0);
}
