/*
 * Reads a fault option's text into its period and first hit, leaving the target untouched unless
 * both parts parse.
 */
#include "sim/fault_plan.h"

#include <cstdlib>

namespace {

bool parse_count(const std::string& text, uint64_t* value)
{
    // Nine digits at most keep the value below 10^9, so strtoull cannot overflow; signs and blanks
    // are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return *value >= 1;
}

}  // namespace

bool parse_fault_every(const std::string& text, FaultEvery* fault)
{
    size_t colon = text.find(':');
    uint64_t every = 0;
    uint64_t first = 0;
    if (!parse_count(text.substr(0, colon), &every))
        return false;
    // "5" hits blocks 5, 10, 15; "5:2" hits 2, 7, 12.
    if (colon == std::string::npos)
        first = every;
    else if (!parse_count(text.substr(colon + 1), &first))
        return false;
    fault->every = every;
    fault->first = first;
    return true;
}
