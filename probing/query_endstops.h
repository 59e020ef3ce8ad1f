// The module of section "query_endstops": QUERY_ENDSTOPS and M119 read the
// endstops added to it at the end of the queued moves and keep the state
// read for each name. No endstop is added by default, so both commands only
// flush the queued moves. They write no reply. Host thread only.
//
// The module also offers the API path "query_endstops/status": a request
// reads the endstops the same way and answers "<name>:<state>" for each name
// (1 triggered, 0 open), in name order, blank-separated; empty without
// endstops. The path is registered whether or not an API server is built.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class DSP_limit;
class GCodeCommand;
class Printer;
class WebRequest;

class QueryEndstops {
public:
    // How one endstop's state is read at a print time.
    using StateReader = std::function<int(DSP_limit* endstop, double print_time)>;

    QueryEndstops(Printer& printer, const std::string& section);
    // For tests: reads states through the given reader.
    QueryEndstops(Printer& printer, const std::string& section, StateReader reader);

    void add_endstop(DSP_limit* endstop, const std::string& name);
    void cmd_QUERY_ENDSTOPS(GCodeCommand& command);
    // The handler of "query_endstops/status".
    void handle_status_request(WebRequest* request);

    std::map<std::string, int> last_states;

private:
    // Reads every endstop at the end of the queued moves into last_states.
    void read_states(const char* asker);

    Printer& printer_;
    StateReader reader_;
    std::vector<DSP_limit*> endstops_;
    std::vector<std::string> names_;
};
