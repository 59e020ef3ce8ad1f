// The heated bed, module of section "heater_bed": has the registry build the
// bed heater under G-code id "B" and carries M140 and M190.
#pragma once

#include <string>

class Printer;
class Heater;
class PrinterHeaters;
class GCodeCommand;

class PrinterHeaterBed {
public:
    PrinterHeaterBed(Printer& printer, const std::string& section);

    void cmd_M140(GCodeCommand& command);
    void cmd_M190(GCodeCommand& command);

    Heater* heater() const { return heater_; }

private:
    PrinterHeaters* heaters_;
    Heater* heater_;
};
