/*
 * Splits one G-code line into a name and parameters. The first two characters decide the form: a
 * letter and a digit go to the classic parser, the rest to the KEY=VALUE parser. The name may
 * still hold white space such as a tab, which the lookup helper removes, and the log helper runs
 * the same parse to find out which command a line holds.
 */
#include "host/gcode_parser.h"

#include "platform/log.h"
#include "platform/string_helpers.h"

#include <cctype>
#include <vector>

namespace {

bool is_upper_letter(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Letters, '*', '_' and '/' are words of their own; each run of other
// characters between them is one word, spaces included.
std::vector<std::string> classic_words(const std::string& line)
{
    // "G1 X10" becomes "G", "1 ", "X", "10"; the space stays with the run before it.
    std::vector<std::string> words;
    std::string run;
    for (char c : line) {
        if (is_upper_letter(c) || c == '*' || c == '_' || c == '/') {
            if (!run.empty())
                words.push_back(run);
            run.clear();
            words.emplace_back(1, c);
        } else {
            run.push_back(c);
        }
    }
    if (!run.empty())
        words.push_back(run);
    return words;
}

ParsedGCode parse_classic(const std::string& upper_line)
{
    ParsedGCode parsed;
    parsed.line = upper_line;
    std::vector<std::string> words = classic_words(upper_line);
    // A leading line number is skipped: "N7 G28" splits into "N", "7 ", "G", "28" and gets the
    // name G28. A line with only the number keeps an empty name.
    if (words.size() >= 2 && words[0] != "N")
        parsed.name = words[0] + string_strip(words[1], " ");
    else if (words.size() > 3 && words[0] == "N")
        parsed.name = words[2] + string_strip(words[3], " ");
    // Pairs strictly by position: the command letter, "N" and "*" become
    // parameters too, and a letter right after a letter is its value.
    for (size_t i = 0; i < words.size(); i += 2)
        parsed.parameters[words[i]] = i + 1 < words.size() ? words[i + 1] : " ";
    return parsed;
}

// Splits at spaces outside double quotes; a quote stays in its word.
std::vector<std::string> quoted_words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        // Runs of spaces yield no empty words, which the parser below relies on when it looks at
        // word[0].
        if (c == ' ' && !quoted) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

ParsedGCode parse_key_value(const std::string& line)
{
    ParsedGCode parsed;
    parsed.line = line;
    std::vector<std::string> words = quoted_words(line);
    if (words.empty())
        return parsed;
    parsed.name = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // These signs end the line only at the start of a word: in A=1;x they belong to the value.
        if (word[0] == ';' || word[0] == '#' || word[0] == '*')
            break;
        std::string name, value;
        if (word[0] == '=') {
            std::vector<std::string> pieces = string_split(word, "=");
            if (pieces.empty())
                continue;
            name = pieces[0];
            value = pieces.size() > 1 ? pieces[1] : "";
        } else {
            size_t equals = word.find('=');
            if (equals == std::string::npos) {
                // A bare word is its own value, so a flag FORCE reads as FORCE=FORCE.
                name = value = word;
            } else {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
            }
        }
        if (!value.empty() && value[0] == '"') {
            // A value whose closing quote lies in a later word takes those words in.
            if (value.find('"', 1) == std::string::npos) {
                // Moving i on keeps the words taken in from being read again as parameters.
                while (i + 1 < words.size()) {
                    value += " " + words[++i];
                    if (value.back() == '"')
                        break;
                }
            }
            // Take the quotes off; a value left unterminated keeps its last character.
            value = value.substr(1);
            // Only a quote at the very end goes: "" gives an empty value, and "a"b gives a"b.
            if (!value.empty() && value.back() == '"')
                value.pop_back();
        }
        parsed.parameters[name] = value;
    }
    return parsed;
}

} // namespace

bool gcode_is_classic(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text.size() >= 2 && is_upper_letter(text[0]) && std::isdigit(static_cast<unsigned char>(text[1]));
}

ParsedGCode parse_gcode_line(const std::string& line)
{
    // The check upper-cases its argument even when it answers false, so it gets a copy and the
    // KEY=VALUE form keeps its case.
    std::string upper = line;
    if (gcode_is_classic(upper))
        return parse_classic(upper);
    return parse_key_value(line);
}

std::string gcode_lookup_name(const std::string& name)
{
    std::string lookup;
    for (char c : name) {
        if (c != '\0' && !std::isspace(static_cast<unsigned char>(c)))
            lookup.push_back(c);
    }
    return lookup;
}

std::string gcode_line_for_log(const std::string& line)
{
    const std::string stripped = string_strip(line, " ");
    if (!stripped.empty()) {
        // Going by the parsed name also catches the command in lower case or after a line number.
        const std::string name = gcode_lookup_name(parse_gcode_line(stripped).name);
        if (name == "M8821")
            return name + " (words withheld)";
    }
    return log_safe_text(line);
}
