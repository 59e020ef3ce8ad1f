#include "sim/sim_options.h"

#include <cctype>
#include <cstring>

namespace {

bool take_value(int argc, char** argv, int* index, std::string* value, std::string* error)
{
    if (*index + 1 >= argc) {
        *error = std::string("missing value after ") + argv[*index];
        return false;
    }
    *value = argv[++*index];
    return true;
}

bool valid_tty_name(const std::string& name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    }
    return true;
}

}  // namespace

std::string sim_usage()
{
    return "Usage: mcu-sim [options]\n"
           "Plays the real-time firmware's side of the MCU link under a simulated device\n"
           "root, so the printer host runs on a machine without the DSP.\n"
           "\n"
           "Options:\n"
           "  --root DIR     device root standing in for \"/\" (default: $PRINTER_ROOT;\n"
           "                 one of them must be set)\n"
           "  --no-ring      do not serve the shared-memory link (ring pages, shared\n"
           "                 windows and the \"msgbox_demo\" doorbell)\n"
           "  --tty NAME     also serve a USB serial MCU on a pseudo-terminal published\n"
           "                 as /dev/NAME under the root (for instance ttyACM0)\n"
           "  --echo         send every byte received straight back (transport tests)\n"
           "                 instead of running the block protocol\n"
           "  --help         print this text\n"
           "\n"
           "Once the devices are published the simulator prints \"mcu-sim ready\".\n"
           "SIGTERM or SIGINT end it; it removes what it published.\n";
}

bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--root") {
            if (!take_value(argc, argv, &i, &options->root, error))
                return false;
        } else if (arg == "--no-ring") {
            options->ring = false;
        } else if (arg == "--tty") {
            if (!take_value(argc, argv, &i, &options->tty, error))
                return false;
            if (!valid_tty_name(options->tty)) {
                *error = "--tty takes a device name such as ttyACM0";
                return false;
            }
        } else if (arg == "--echo") {
            options->echo = true;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (!options->ring && options->tty.empty() && !options->help) {
        *error = "nothing to serve: --no-ring without --tty";
        return false;
    }
    return true;
}
