// The simulator's output timeline file (--outputs FILE) as a test reads it:
// one line a change, "<link> <clock> oid=<oid> pin=<pin> value=<value>[ late]".
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct PinOutput {
    uint64_t clock;
    int oid;
    double value;
    bool late;
};

// The changes of one pin, in file order.
inline std::vector<PinOutput> read_pin_outputs(const std::string& host_path, const std::string& pin)
{
    std::vector<PinOutput> outputs;
    std::ifstream file(host_path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string link, oid, pin_word, value, late;
        uint64_t clock = 0;
        if (!(words >> link >> clock >> oid >> pin_word >> value))
            continue;
        if (pin_word != "pin=" + pin)
            continue;
        words >> late;
        outputs.push_back({clock, std::stoi(oid.substr(4)), std::stod(value.substr(6)), late == "late"});
    }
    return outputs;
}
