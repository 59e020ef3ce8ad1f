#include "sim/sim_options.h"

#include <cctype>
#include <cstdlib>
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

// A number within [low, high] and nothing else.
bool parse_seconds(const std::string& text, double low, double high, double* value)
{
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(parsed >= low && parsed <= high))
        return false;
    *value = parsed;
    return true;
}

bool parse_ticks(const std::string& text, uint64_t* ticks)
{
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (parsed >= (1ull << 63))
        return false;
    *ticks = parsed;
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
           "  --handler NAME what answers the host's messages:\n"
           "                   firmware  decodes every message with the host's message\n"
           "                             dictionary and plays the firmware: answers\n"
           "                             \"12\", \"40\" and \"59\", takes the configuration\n"
           "                             (\"18\", \"02\"), shuts down on \"36\" and then\n"
           "                             refuses commands with \"67\" (default)\n"
           "                   silent    takes every message, answers none\n"
           "                   sequence  link tests: each message is (id, counter, reply\n"
           "                             wanted); checks the counters arrive complete and\n"
           "                             in order and answers (id, counter, in order)\n"
           "  --clock-start TICKS  with the firmware handler: its clock starts at TICKS\n"
           "                 (a 64-bit count, default 0), for instance 4290000000 to\n"
           "                 cross 2^32 soon\n"
           "  --stats-every SECONDS  with the firmware handler: report load statistics\n"
           "                 (\"69\": messages, busy ticks, their squares) this often\n"
           "                 (default: never)\n"
           "  --trace FILE   with the firmware handler: write every message decoded to\n"
           "                 FILE (a path on this machine), one line each: the link\n"
           "                 (\"ring\" or \"tty\"), \"host:\" or \"mcu:\", and the message's\n"
           "                 command text, such as \"tty host: 63 id=5 2=1000 3=1\";\n"
           "                 bytes outside ' '..'~' and the backslash appear as \\xNN\n"
           "\n"
           "Fault injection, on the blocks received from the host (counted from 1):\n"
           "  --drop-in N[:FIRST]     drop every Nth block (from the FIRSTth, default N)\n"
           "  --corrupt-in N[:FIRST]  flip a checksum bit of every Nth block\n"
           "  --dup-in N[:FIRST]      take every Nth block twice\n"
           "  --reply-delay-ms MS     hold every block sent back for MS milliseconds\n"
           "\n"
           "Faults of the firmware handler, timed from the first \"12\" it receives:\n"
           "  --mute-clock-after SECONDS  then stop answering clock queries (\"40\")\n"
           "  --shutdown-after SECONDS    then shut down and report it (\"68\", reason 2)\n"
           "  --answer-delay-ms MS        hold answers back MS milliseconds (their\n"
           "                              clocks are read on arrival)\n"
           "  --answer-delay-every N[:FIRST]  hold back only every Nth answer\n"
           "  --claim-configured          answer the first \"59\" as already configured\n"
           "  --shutdown-report TICK:SID  the injected shutdown reports \"68 tick=TICK\n"
           "                              sid=SID\" (default: its clock and reason 2)\n"
           "SIGUSR1 injects the shutdown at once.\n"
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
        } else if (arg == "--trace") {
            if (!take_value(argc, argv, &i, &options->trace, error))
                return false;
        } else if (arg == "--handler") {
            if (!take_value(argc, argv, &i, &options->handler, error))
                return false;
            if (options->handler != "firmware" && options->handler != "silent" && options->handler != "sequence") {
                *error = "unknown handler " + options->handler;
                return false;
            }
        } else if (arg == "--drop-in" || arg == "--corrupt-in" || arg == "--dup-in" || arg == "--answer-delay-every") {
            std::string value;
            if (!take_value(argc, argv, &i, &value, error))
                return false;
            FaultEvery* fault = arg == "--drop-in"      ? &options->faults.drop
                                : arg == "--corrupt-in" ? &options->faults.corrupt
                                : arg == "--dup-in"     ? &options->faults.duplicate
                                                        : &options->firmware.answer_delay_every;
            if (!parse_fault_every(value, fault)) {
                *error = arg + " takes N or N:FIRST, both at least 1";
                return false;
            }
        } else if (arg == "--clock-start") {
            std::string value;
            if (!take_value(argc, argv, &i, &value, error))
                return false;
            if (!parse_ticks(value, &options->firmware.clock_start)) {
                *error = "--clock-start takes a tick count below 2^63";
                return false;
            }
        } else if (arg == "--stats-every" || arg == "--mute-clock-after" || arg == "--shutdown-after") {
            std::string value;
            if (!take_value(argc, argv, &i, &value, error))
                return false;
            double* target = arg == "--stats-every"        ? &options->firmware.stats_period
                             : arg == "--mute-clock-after" ? &options->firmware.mute_clock_after
                                                           : &options->firmware.shutdown_after;
            if (!parse_seconds(value, 0.0, 3600.0, target)) {
                *error = arg + " takes 0 to 3600 seconds";
                return false;
            }
            if (arg == "--stats-every" && *target == 0.0) {
                *error = "--stats-every takes more than 0 seconds";
                return false;
            }
        } else if (arg == "--answer-delay-ms" || arg == "--reply-delay-ms") {
            std::string value;
            if (!take_value(argc, argv, &i, &value, error))
                return false;
            double milliseconds = 0;
            if (!parse_seconds(value, 0.0, 60000.0, &milliseconds)) {
                *error = arg + " takes 0 to 60000";
                return false;
            }
            (arg == "--reply-delay-ms" ? options->faults.reply_delay : options->firmware.answer_delay) =
                milliseconds / 1000.0;
        } else if (arg == "--shutdown-report") {
            std::string value;
            if (!take_value(argc, argv, &i, &value, error))
                return false;
            size_t colon = value.find(':');
            uint64_t tick = 0, reason = 0;
            if (colon == std::string::npos || !parse_ticks(value.substr(0, colon), &tick) ||
                !parse_ticks(value.substr(colon + 1), &reason) || tick > 0xFFFFFFFFull || reason > 0xFFFF) {
                *error = "--shutdown-report takes TICK:SID (a 32-bit tick and a 16-bit reason)";
                return false;
            }
            options->firmware.shutdown_tick = static_cast<int64_t>(tick);
            options->firmware.shutdown_reason = static_cast<int>(reason);
        } else if (arg == "--claim-configured") {
            options->firmware.claim_configured = true;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (!options->trace.empty() && options->handler != "firmware") {
        *error = "--trace needs the firmware handler";
        return false;
    }
    if (!options->ring && options->tty.empty() && !options->help) {
        *error = "nothing to serve: --no-ring without --tty";
        return false;
    }
    return true;
}
