// printer-operator: sends one request to a running printer's operator channel
// under PRINTER_ROOT and prints the answer.
//   printer-operator gcode "G28"
//   printer-operator status
//   printer-operator poke open-sensor extruder
#include "platform/device_path.h"
#include "sim/operator/operator_channel.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || !device_root_is_simulated()) {
        std::fprintf(stderr, "usage: PRINTER_ROOT=<root> printer-operator gcode LINE | urgent LINE | fan PERCENT | status | poke COMMAND\n");
        return 2;
    }
    std::string request = argv[1];
    for (int i = 2; i < argc; ++i)
        request += std::string(" ") + argv[i];
    std::string answer = operator_request(request);
    if (answer.empty()) {
        std::fprintf(stderr, "printer-operator: no answer from %s\n", device_path(OPERATOR_SOCKET).c_str());
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    return answer.rfind("error", 0) == 0 ? 1 : 0;
}
