// An ini-style configuration file held in memory: ordered sections of ordered
// options, read from and written back to a device path. One mutex is held for
// every read, set and write: the touch screen sets and saves both user
// configurations on its own thread while host modules do the same on the
// host thread, and a write must never render a file that is half changed.
#pragma once

#include <cfloat>
#include <climits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ConfigOption {
    std::string leading;  // blank lines that stood before the option line
    std::string name;
    std::string value;
};

struct ConfigSection {
    std::string leading;  // blank lines that stood before the header
    std::string name;
    std::list<ConfigOption> options;

    ConfigOption* find_option(const std::string& option_name);
};

class ConfigFile {
public:
    // Outcomes of the last failed read.
    static constexpr int READ_NO_FILE = -1;
    static constexpr int READ_BAD_LINE = -2;
    static constexpr int READ_INTERNAL = -3;

    static constexpr const char* USER_CONFIG = "/user/printer_pelk.cfg";
    static constexpr const char* PROTECTED_CONFIG = "/user/unmodifiable_pelk.cfg";
    static constexpr const char* FACTORY_USER_CONFIG = "/app/resources/configs/printer_pelk.cfg";
    static constexpr const char* FACTORY_PROTECTED_CONFIG = "/app/resources/configs/unmodifiable_pelk.cfg";

    explicit ConfigFile(const std::string& path);
    // A copy takes the other's content under its lock; the copy has a lock of its own.
    ConfigFile(const ConfigFile& other);
    ConfigFile(ConfigFile&& other);
    ConfigFile& operator=(const ConfigFile& other);
    ConfigFile& operator=(ConfigFile&& other);
    // Restores a missing user file from its factory copy, then reads it.
    static std::unique_ptr<ConfigFile> open_user_file(const std::string& path);

    const std::string& path() const { return path_; }
    int read_outcome() const { return read_outcome_; }

    bool read();
    // Reads the configuration from text rather than from its file (a copy
    // opened read-only, a file to check before it is taken); false when a
    // line was skipped.
    bool parse_text(const std::string& text);
    bool write(const std::string& path);
    std::string render() const;  // the file text that write() stores

    bool has_section(const std::string& name) const;
    std::vector<std::string> sections_with_prefix(const std::string& prefix) const;
    std::vector<std::string> get_option_names(const std::string& section) const;
    void remove_section(const std::string& name);
    bool has_option(const std::string& section, const std::string& option) const;
    std::vector<std::string> option_names_with_prefix(const std::string& section, const std::string& prefix) const;

    // Getters never throw; limits equal to the type's extremes are not checked.
    std::string read_string(const std::string& section, const std::string& option,
                            const std::string& default_value) const;
    bool read_bool(const std::string& section, const std::string& option, bool default_value) const;
    int read_int(const std::string& section, const std::string& option, int default_value,
                 int minimum = INT_MIN, int maximum = INT_MAX) const;
    double read_float(const std::string& section, const std::string& option, double default_value,
                      double minimum = DBL_MIN, double maximum = DBL_MAX, double above = DBL_MIN,
                      double below = DBL_MAX) const;

    // Setters change memory only; write() keeps the change.
    void set(const std::string& section, const std::string& option, const std::string& value);
    void set_int(const std::string& section, const std::string& option, int value);
    void set_float(const std::string& section, const std::string& option, double value);
    void set_bool(const std::string& section, const std::string& option, bool value);

    static std::string trim(const std::string& text);
    static std::string cut_comment(const std::string& line);

private:
    // Callers hold mutex_.
    bool read_lines(std::istream& in);
    std::string render_locked() const;
    ConfigSection* find_section(const std::string& name);
    const ConfigSection* find_section(const std::string& name) const;
    std::string read_string_locked(const std::string& section, const std::string& option,
                                   const std::string& default_value) const;

    mutable std::mutex mutex_;

    std::string path_;
    std::list<ConfigSection> sections_;
    int read_outcome_ = 0;
};
