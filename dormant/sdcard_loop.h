// The loop commands of a print file (section "sdcard_loop"): SDCARD_LOOP_BEGIN,
// SDCARD_LOOP_END and SDCARD_LOOP_DESIST are accepted so that a file that
// holds them prints; nothing is repeated, the enclosed lines run once.
#pragma once

#include <string>

class GCodeCommand;
class Printer;

class SDCardLoop {
public:
    SDCardLoop(Printer& printer, const std::string& section);

    // COUNT is read (an integer, minimum 0) and not used.
    void cmd_SDCARD_LOOP_BEGIN(GCodeCommand& command);
    void cmd_SDCARD_LOOP_END(GCodeCommand& command);
    void cmd_SDCARD_LOOP_DESIST(GCodeCommand& command);
};
