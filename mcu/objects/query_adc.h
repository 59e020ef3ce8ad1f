// The module of section "query_adc": a registry of named analog inputs and
// the command QUERY_ADC NAME=<name>, which answers with the last reading of
// one of them. Printer host thread only.
#pragma once

#include <map>
#include <string>

class DSP_adc;
class GCodeCommand;
class Printer;

class QueryADC {
public:
    QueryADC(Printer& printer, const std::string& section);
    QueryADC(const QueryADC&) = delete;
    QueryADC& operator=(const QueryADC&) = delete;

    // A name registered before gets the new input.
    void add_input(const std::string& name, DSP_adc* adc);
    // Answers "ADC object <name> has value <v> timestamp <t>"; nothing for a
    // name no input is registered under (exact, case included).
    void cmd_QUERY_ADC(GCodeCommand& command);

private:
    std::map<std::string, DSP_adc*> adcs_;
};
