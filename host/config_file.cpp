/*
 * Turns ini text into an ordered list of sections and options, and back into text. read() and
 * parse_text() both reset sections_ to one unnamed section and let read_lines() fill it; write()
 * and render() go through render_locked(). Order and blank lines survive the round trip, but the
 * text of comments does not. read_lines(), render_locked() and find_section() take no lock
 * themselves: std::mutex is not recursive, so a method that already holds mutex_ must call these
 * and not a public method that locks again.
 */
#include "host/config_file.h"

#include "platform/log.h"
#include "platform/string_helpers.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* LINE_END = "\n";
constexpr size_t MAX_NAME = 2047;
constexpr size_t MAX_VALUE = 8191;
constexpr int RESTORE_ATTEMPTS = 11;

// Every byte up to 0x20 counts as blank, tabs and control characters included. The unsigned type
// keeps bytes above 0x7F, as in UTF-8 text, from turning negative and passing as blank.
bool is_blank(const std::string& text)
{
    for (unsigned char c : text)
        if (c > 0x20)
            return false;
    return true;
}

// Compares the exact path string; null means that the path has no factory copy to restore from.
const char* factory_copy_of(const std::string& path)
{
    if (path == ConfigFile::USER_CONFIG)
        return ConfigFile::FACTORY_USER_CONFIG;
    if (path == ConfigFile::PROTECTED_CONFIG)
        return ConfigFile::FACTORY_PROTECTED_CONFIG;
    return nullptr;
}

} // namespace

ConfigOption* ConfigSection::find_option(const std::string& option_name)
{
    for (ConfigOption& option : options)
        if (option.name == option_name)
            return &option;
    return nullptr;
}

ConfigFile::ConfigFile(const std::string& path) : path_(path) {}

// The members are assigned in the body, not in an initializer list, because the other file's lock
// must be held before its content is read.
ConfigFile::ConfigFile(const ConfigFile& other)
{
    std::lock_guard<std::mutex> lock(other.mutex_);
    path_ = other.path_;
    sections_ = other.sections_;
    read_outcome_ = other.read_outcome_;
}

ConfigFile& ConfigFile::operator=(const ConfigFile& other)
{
    if (this != &other) {
        // Takes both locks without deadlock, even if another thread assigns the same two files in
        // the opposite direction.
        std::scoped_lock lock(mutex_, other.mutex_);
        path_ = other.path_;
        sections_ = other.sections_;
        read_outcome_ = other.read_outcome_;
    }
    return *this;
}

ConfigFile& ConfigFile::operator=(ConfigFile&& other)
{
    if (this != &other) {
        std::scoped_lock lock(mutex_, other.mutex_);
        path_ = std::move(other.path_);
        sections_ = std::move(other.sections_);
        read_outcome_ = other.read_outcome_;
    }
    return *this;
}

ConfigFile::ConfigFile(ConfigFile&& other)
{
    std::lock_guard<std::mutex> lock(other.mutex_);
    path_ = std::move(other.path_);
    sections_ = std::move(other.sections_);
    read_outcome_ = other.read_outcome_;
}

// The result is never null: if the restore or the read fails, the caller gets an object without
// options and can look at read_outcome().
std::unique_ptr<ConfigFile> ConfigFile::open_user_file(const std::string& path)
{
    auto file = std::make_unique<ConfigFile>(path);
    const char* factory = factory_copy_of(path);
    if (factory != nullptr && !device_file_exists(path)) {
        // Each attempt waits 100 ms first, so a restore that keeps failing delays the caller by at
        // least 1.1 s (11 attempts) before the read runs anyway.
        for (int attempt = 0; attempt < RESTORE_ATTEMPTS; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (durable_copy_file(factory, path))
                break;
        }
    }
    file->read();
    return file;
}

std::string ConfigFile::trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20)
        --last;
    return text.substr(first, last - first);
}

std::string ConfigFile::cut_comment(const std::string& line)
{
    // The explicit length 5 puts the NUL byte into the set; without it the string would end after
    // the newline. For "speed: 5 # slow" the result is "speed: 5 ", which the caller still has to
    // trim.
    size_t cut = line.find_first_of(std::string(";#\r\n\0", 5));
    return cut == std::string::npos ? line : line.substr(0, cut);
}

bool ConfigFile::read()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The old content goes before the file is opened, so a failed read leaves just the unnamed
    // section and getters return their defaults.
    sections_.clear();
    sections_.push_back(ConfigSection{});
    // Opened for reading and writing: a file that cannot be written fails too.
    std::ifstream in;
    {
        // Opening with in and out neither creates nor truncates the file. The inner block closes
        // this probe before the real open.
        std::fstream probe(device_path(path_), std::ios::in | std::ios::out);
        if (!probe.is_open()) {
            read_outcome_ = READ_NO_FILE;
            return false;
        }
    }
    in.open(device_path(path_));
    if (!in.is_open()) {
        read_outcome_ = READ_NO_FILE;
        return false;
    }
    try {
        return read_lines(in);
    } catch (const std::exception&) {
        // Sections parsed before the exception stay in memory.
        read_outcome_ = READ_INTERNAL;
        return false;
    }
}

bool ConfigFile::parse_text(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sections_.clear();
    sections_.push_back(ConfigSection{});
    read_outcome_ = 0;
    std::istringstream in(text);
    try {
        return read_lines(in);
    } catch (const std::exception&) {
        read_outcome_ = READ_INTERNAL;
        return false;
    }
}

bool ConfigFile::read_lines(std::istream& in)
{
    std::string section_name;
    // Collects blank lines until the next header or option takes them as its leading text. A
    // comment-only line lands here as an empty line, and blank lines after the last option are
    // dropped.
    std::string pending;
    bool complete = true;
    std::string raw;
    int line_number = 0;
    while (std::getline(in, raw)) {
        ++line_number;
        std::string line = cut_comment(raw);
        if (is_blank(line)) {
            pending += line + LINE_END;
            continue;
        }
        line = trim(line);
        if (line.front() == '[' && line.back() == ']') {
            // Strips repeated brackets too: "[[fan]]" gives "fan". For "[]" the last index falls
            // before the first, and the name becomes empty.
            size_t first = line.find_first_not_of('[');
            size_t last = line.find_last_not_of(']');
            std::string name = (first == std::string::npos || last == std::string::npos || last < first)
                                   ? std::string()
                                   : line.substr(first, last - first + 1);
            // A repeated header adds no second section; its options join the existing one. The
            // "[]" that render_locked() writes for the unnamed section finds that section again,
            // so saving and reading do not pile up empty headers.
            if (find_section(name) == nullptr)
                sections_.push_back(ConfigSection{pending, name, {}});
            section_name = name;
            pending.clear();
            continue;
        }
        // Options before the first named header, and lines of one character, are dropped without a
        // log entry and do not make the result false.
        if (section_name.empty() || line.size() == 1)
            continue;
        // Only the first colon separates, so a value may hold more of them: "time: 10:30" gives
        // "time" and "10:30".
        size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? std::string() : trim(line.substr(0, colon));
        std::string value = colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
        // The line is already trimmed, so a colon at index 0 means an empty name. An empty value
        // is accepted.
        if (colon == std::string::npos || colon == 0 || name.size() > MAX_NAME || value.size() > MAX_VALUE) {
            // One bad line must not cost every later setting its value: skip it.
            LOG_ERROR("configfile", "%s:%d: no option in line, skipped\n", path_.c_str(), line_number);
            read_outcome_ = READ_BAD_LINE;
            complete = false;
            continue;
        }
        // Not null here: section_name is set only after its header was found or added.
        ConfigSection* section = find_section(section_name);
        // The first of two equal names wins: after "speed: 5", a later "speed: 9" in the same
        // section is ignored.
        if (section->find_option(name) == nullptr)
            section->options.push_back(ConfigOption{pending, name, value});
        pending.clear();
    }
    return complete;
}

std::string ConfigFile::render() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return render_locked();
}

// Writes every option as "name : value", whatever spacing the source line had; read_lines() trims
// both sides, so the result reads back the same.
std::string ConfigFile::render_locked() const
{
    std::string text;
    for (const ConfigSection& section : sections_) {
        text += section.leading;
        text += "[" + section.name + "]" + LINE_END;
        for (const ConfigOption& option : section.options) {
            text += option.leading;
            text += option.name + " : " + option.value + LINE_END;
        }
    }
    return text;
}

bool ConfigFile::write(const std::string& path)
{
    // A temporary file renamed over the old one: a power cut keeps either
    // the old settings or the new ones, never half of them. The lock stays
    // held until the rename, so of two writers the later change lands last.
    std::lock_guard<std::mutex> lock(mutex_);
    return durable_write_file(path, render_locked());
}

bool ConfigFile::has_section(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return find_section(name) != nullptr;
}

// The pointer is good only while the caller holds mutex_, as remove_section() on another thread
// may erase the section.
ConfigSection* ConfigFile::find_section(const std::string& name)
{
    for (ConfigSection& section : sections_)
        if (section.name == name)
            return &section;
    return nullptr;
}

const ConfigSection* ConfigFile::find_section(const std::string& name) const
{
    // Shares the lookup with the non-const overload, which changes nothing, so the cast is
    // harmless to a const object.
    return const_cast<ConfigFile*>(this)->find_section(name);
}

std::vector<std::string> ConfigFile::sections_with_prefix(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Names are copied out in file order, so the caller can go through them after the lock is
    // released, even while it changes the file.
    std::vector<std::string> names;
    for (const ConfigSection& section : sections_)
        if (string_starts_with(section.name, prefix))
            names.push_back(section.name);
    return names;
}

std::vector<std::string> ConfigFile::get_option_names(const std::string& section) const
{
    // Takes no lock here, because the called method does; locking twice would block the thread on
    // itself.
    return option_names_with_prefix(section, "");
}

std::vector<std::string> ConfigFile::option_names_with_prefix(const std::string& section,
                                                              const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    const ConfigSection* found = find_section(section);
    if (found != nullptr)
        for (const ConfigOption& option : found->options)
            if (string_starts_with(option.name, prefix))
                names.push_back(option.name);
    return names;
}

bool ConfigFile::has_option(const std::string& section, const std::string& option) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    ConfigSection* found = const_cast<ConfigFile*>(this)->find_section(section);
    return found != nullptr && found->find_option(option) != nullptr;
}

// One match is enough, since read_lines() and set() keep section names unique. The options and the
// leading blank lines go with the section, and an unknown name changes nothing.
void ConfigFile::remove_section(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        if (it->name == name) {
            sections_.erase(it);
            return;
        }
    }
}
