// The G-code commands of one TMC2209 driver (SET_TMC_FIELD, INIT_TMC,
// SET_TMC_CURRENT, DUMP_TMC, each for the driver its STEPPER names) and the
// writing of its whole register image: once at "open", again on INIT_TMC.
// The commands' writes go out at the end of the queued moves.
#pragma once

#include "drivers/dsp_tmc.h"
#include "drivers/tmc_current.h"
#include "drivers/tmc_register_fields.h"

#include <cstdint>
#include <string>
#include <vector>

class GCodeCommand;
class Printer;

class TMCCommandHelper {
public:
    // Registers the "open" handler and SET_TMC_FIELD, INIT_TMC and
    // SET_TMC_CURRENT for the driver's name.
    TMCCommandHelper(Printer& printer, const std::string& section, DSP_TMC& mcu_tmc, TMCCurrentControl& current,
                     TMCRegisterFields& fields);
    TMCCommandHelper(const TMCCommandHelper&) = delete;
    TMCCommandHelper& operator=(const TMCCommandHelper&) = delete;

    // Keeps the registers DUMP_TMC reads and registers DUMP_TMC.
    void register_dump_command(const std::vector<std::string>& registers);

    // The last word of a section name: the STEPPER value of its commands.
    static std::string name_of(const std::string& section);
    // The words of a section name after the first, run together: the
    // stepper section the driver drives.
    static std::string stepper_name_of(const std::string& section);

    const std::string& name() const { return name_; }
    const std::string& stepper_name() const { return stepper_name_; }

    // The whole image: DRV_STATUS read, SLAVECONF, GCONF, every register in
    // name order, DRV_STATUS read. Nothing is written to a driver whose
    // status read fails every attempt (an error is logged).
    void write_all_registers(double print_time);
    // "open": writes the image at once (a stepper without an enable pin of
    // its own gets its chopper off until SET_TMC_FIELD sets toff).
    void handle_connect();

    void cmd_SET_TMC_FIELD(GCodeCommand& command);
    void cmd_INIT_TMC(GCodeCommand& command);
    void cmd_SET_TMC_CURRENT(GCodeCommand& command);
    void cmd_DUMP_TMC(GCodeCommand& command);

private:
    void register_command(const char* command, void (TMCCommandHelper::*handler)(GCodeCommand&));
    double queued_end_time();

    Printer& printer_;
    std::string stepper_name_;
    std::string name_;
    DSP_TMC& mcu_tmc_;
    TMCCurrentControl& current_;
    TMCRegisterFields& fields_;
    std::vector<std::string> read_registers_;
    int32_t toff_ = -1;  // toff held back while the chopper is off; -1: none
};
