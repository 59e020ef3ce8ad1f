#include "sim/operator/operator_watch.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

std::map<std::string, std::string> print_fields(const std::string& status)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(status);
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos && word.compare(0, 6, "print.") == 0)
            fields[word.substr(6, equals - 6)] = word.substr(equals + 1);
    }
    return fields;
}

namespace {

const char* state_name(const std::string& state)
{
    // The steps between, while a pause, a resume or a cancel runs its moves,
    // are states of their own.
    static const char* const names[] = {"standby", "printing",  "paused",   "complete",  "cancelled",
                                        "error",   "pausing",   "resuming", "cancelling"};
    if (state.size() == 1 && state[0] >= '0' && state[0] <= '8')
        return names[state[0] - '0'];
    return "unknown";
}

// "<heater> <temperature>/<target>" for each heater still short of its
// target, from the status answer's "<heater>.temperature" and
// "<heater>.target"; the key holds the temperatures in steps of 5 degrees, so
// a heat-up shows a line now and then rather than one a poll.
std::string heating_text(const std::string& status, std::string* key)
{
    std::map<std::string, std::pair<double, double>> heaters;
    std::istringstream words(status);
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        size_t dot = word.rfind('.', equals);
        if (equals == std::string::npos || dot == std::string::npos || word.compare(0, 6, "print.") == 0)
            continue;
        std::string suffix = word.substr(dot + 1, equals - dot - 1);
        double value = std::atof(word.c_str() + equals + 1);
        if (suffix == "temperature")
            heaters[word.substr(0, dot)].first = value;
        else if (suffix == "target")
            heaters[word.substr(0, dot)].second = value;
    }
    std::string text;
    for (const auto& heater : heaters) {
        double temperature = heater.second.first, target = heater.second.second;
        if (target <= 0.0 || temperature >= target - 2.0)
            continue;
        char piece[96];
        std::snprintf(piece, sizeof piece, " %s %.0f/%.0f", heater.first.c_str(), temperature, target);
        text += piece;
        *key += heater.first + std::to_string(static_cast<int>(temperature / 5.0));
    }
    return text.empty() ? "" : " heating" + text;
}

} // namespace

constexpr std::chrono::seconds PrintWatch::STALE_END;

PrintWatch::Step PrintWatch::see(const std::string& status, std::chrono::steady_clock::time_point now)
{
    Step step;
    std::map<std::string, std::string> fields = print_fields(status);
    auto state = fields.find("state");
    if (state == fields.end() || state->second == "none") {
        step.line = "the printer keeps no print statistics";
        step.finished = step.failed = true;
        return step;
    }
    if (!started_) {
        started_ = true;
        first_seen_ = now;
    }
    std::string line = std::string(state_name(state->second)) + " layer " + fields["layer"] + " progress " +
                       fields["progress"] + "% filament " + fields["filament_used"] + " mm time " +
                       fields["print_duration"] + " s file " + fields["file"];
    if (fields["message"] != "" && state->second == "5")
        line += " message " + fields["message"];
    // While the print waits for its temperatures.
    std::string heating_key;
    if (state->second == "1")
        line += heating_text(status, &heating_key);
    bool running = state->second == "1" || state->second == "2" || state->second == "6" || state->second == "7" ||
                   state->second == "8";
    bool ended = state->second == "3" || state->second == "4" || state->second == "5";
    seen_running_ = seen_running_ || running;
    bool report_end = ended && (seen_running_ || now - first_seen_ >= STALE_END);
    if (!ended || report_end) {
        // The duration changes all the time: a line for each change of the rest.
        std::string key = line.substr(0, line.find(" time ")) + fields["file"] + heating_key;
        if (key != last_line_ || report_end) {
            last_line_ = key;
            step.line = line;
        }
    }
    if (report_end) {
        step.finished = true;
        step.failed = state->second == "5";
    }
    return step;
}
