// The module of the section "save_variables": reads a file of named values
// once at start-up and accepts "SAVE_VARIABLE", which the file printer sends
// at every selection, pause and cancel. Nothing is ever written back: the
// command changes nothing, in memory or on disk.
#pragma once

#include <map>
#include <string>

class Printer;
class GCodeCommand;

class SaveVariables {
public:
    static constexpr const char* DEFAULT_FILENAME = "/mnt/exUDISK/variables.cfg";

    SaveVariables(Printer& printer, const std::string& section);

    const std::string& filename() const { return filename_; }
    const std::map<std::string, std::string>& variables() const { return variables_; }

    void cmd_SAVE_VARIABLE(GCodeCommand& command);

private:
    void load();

    Printer& printer_;
    std::string filename_;
    std::map<std::string, std::string> variables_;
};
