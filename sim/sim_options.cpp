/*
 * Turns the command line into SimOptions from one table, in which a row holds an option's name,
 * its help and the function that applies its value. parse_sim_options looks up an argument with
 * find_sim_option and calls the row's function, which checks the value and stores it or sets the
 * error text. sim_usage prints the same rows, so an option added to the table is parsed and
 * documented at once. The helpers above the table do the range checks and word the errors. Checks
 * that involve several options wait until the whole command line is read.
 */
#include "sim/sim_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The name becomes one file name under /dev, so letters, digits, '_' and '-' are all it may hold:
// "ttyACM0" passes, "usb/0" does not, nor does an empty name or one over 32 characters.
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
    // strtod stops at the first character it cannot use, so end must reach the closing null: "5s"
    // stops at the s and is refused. An empty text also leaves end at a null, which is why it is
    // tested by itself.
    double parsed = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that "nan" is refused as well, since an ordered
    // comparison with NaN is false. "inf" fails against a finite upper limit, while "1e3" is read
    // as 1000. On failure *value stays as it was.
    if (text.empty() || *end != '\0' || !(parsed >= low && parsed <= high))
        return false;
    *value = parsed;
    return true;
}

// Takes decimal digits alone, up to 2^63 - 1, and leaves *ticks untouched on failure. The limit
// lets a count be cast to int64_t without turning negative.
bool parse_ticks(const std::string& text, uint64_t* ticks)
{
    // Nineteen digits at most keep strtoull from overflowing: 9999999999999999999 is still below
    // 2^64, about 1.8e19. The limit of 2^63 is then tested on a true value. Leading zeros count as
    // digits here.
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text) {
        // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number,
        // so the characters are checked first.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (parsed >= (1ull << 63))
        return false;
    *ticks = parsed;
    return true;
}

bool every(const std::string& value, FaultEvery* fault, const char* name, std::string* error)
{
    if (parse_fault_every(value, fault))
        return true;
    *error = std::string(name) + " takes N or N:FIRST, both at least 1";
    return false;
}

bool seconds(const std::string& value, double* target, const char* name, std::string* error)
{
    if (parse_seconds(value, 0.0, 3600.0, target))
        return true;
    *error = std::string(name) + " takes 0 to 3600 seconds";
    return false;
}

// A whole number within [low, high] into *target, or *error naming the option.
bool whole_number(const std::string& value, int low, int high, int* target, const char* name, std::string* error)
{
    double parsed = 0;
    // The range is checked first, since casting a double that does not fit an int is undefined; ||
    // stops before the cast when the parse fails. "2.5" casts to 2 and is refused for the
    // difference, while "3.0" and "1e1" count as whole.
    if (!parse_seconds(value, low, high, &parsed) || parsed != static_cast<int>(parsed)) {
        *error = std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    *target = static_cast<int>(parsed);
    return true;
}

bool milliseconds(const std::string& value, double* target, const char* name, std::string* error)
{
    double parsed = 0;
    // The text is in milliseconds but the options hold seconds: "250" is stored as 0.25. The upper
    // limit of 60000 thus allows a delay of one minute.
    if (!parse_seconds(value, 0.0, 60000.0, &parsed)) {
        *error = std::string(name) + " takes 0 to 60000";
        return false;
    }
    *target = parsed / 1000.0;
    return true;
}

// "NAME" sets the fault; at run time "NAME off" clears it ("NAME on" sets it).
bool machine_fault(MachineFault fault, const std::string& value, SimOptions* options, const char* name,
                   std::string* error)
{
    // The value is split at its first space: "stepper_x off" gives the target "stepper_x" with on
    // false, and "stepper_x" alone leaves on true. A second space goes into the state, so
    // "stepper_x  off" is refused.
    std::string target = value;
    bool on = true;
    size_t space = value.find(' ');
    if (space != std::string::npos) {
        target = value.substr(0, space);
        std::string state = value.substr(space + 1);
        if (state != "on" && state != "off") {
            *error = std::string(name) + " takes a name, then on or off";
            return false;
        }
        on = state == "on";
    }
    // A value such as " on" passes the state test but has no name before the space, so emptiness
    // is tested after the split; this also catches an empty value.
    if (target.empty()) {
        *error = std::string(name) + " takes the name of a heater or switch";
        return false;
    }
    options->machine_faults.push_back(MachineFaultRequest{fault, target, on});
    return true;
}

// These texts are both the headings of the usage and the keys by which sim_usage groups the rows.
// Rows of one group must stand together in the table, or their heading is printed again.
const char* const GENERAL = "Options:";
const char* const LINK_FAULTS = "Faults of the link, on the blocks received from the host (counted from 1):";
const char* const FIRMWARE_FAULTS = "Faults of the firmware handler, timed from the first \"12\" it receives:";
const char* const MACHINE_FAULTS =
    "Faults of the machine (also commands of the control channel at run time,\n"
    "without the dashes; \"NAME off\" clears one):";

// A row holds its group, name, value placeholder, help text and apply function; the closing flag
// is true in the machine fault rows and false in the others. A null placeholder marks an option
// without a value, so parse_sim_options does not take the next argument for it. The help's line
// breaks are placed by hand, as append_row indents the lines but does not wrap them. Rows are
// printed in this order.
const std::vector<SimOption> TABLE = {
    {GENERAL, "--root", "DIR",
     "device root standing in for \"/\" (default: $PRINTER_ROOT;\none of them must be set)",
     [](const std::string& v, SimOptions* o, std::string*) { o->root = v; return true; }, false},
    {GENERAL, "--no-ring", nullptr,
     "do not serve the shared-memory link (ring pages, shared\nwindows and the \"msgbox_demo\" doorbell)",
     [](const std::string&, SimOptions* o, std::string*) { o->ring = false; return true; }, false},
    {GENERAL, "--tty", "NAME",
     "also serve a USB serial MCU on a pseudo-terminal published\nas /dev/NAME under the root (for instance ttyACM0)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         if (!valid_tty_name(v)) {
             *e = "--tty takes a device name such as ttyACM0";
             return false;
         }
         o->tty = v;
         return true;
     },
     false},
    {GENERAL, "--echo", nullptr,
     "send every byte received straight back (transport tests)\ninstead of running the block protocol",
     [](const std::string&, SimOptions* o, std::string*) { o->echo = true; return true; }, false},
    {GENERAL, "--handler", "NAME",
     "what answers the host's messages:\n"
     "  firmware  decodes every message with the host's message\n"
     "            dictionary and plays the firmware: answers \"12\",\n"
     "            \"40\" and \"59\", takes the configuration (\"18\",\n"
     "            \"02\"), drives outputs and reports analog inputs\n"
     "            of the simulated machine, shuts down on \"36\" and\n"
     "            then refuses commands with \"67\" (default)\n"
     "  silent    takes every message, answers none\n"
     "  sequence  link tests: each message is (id, counter, reply\n"
     "            wanted); checks the counters arrive complete and\n"
     "            in order and answers (id, counter, in order)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         // An unknown name is refused here, so that parse_sim_options can later compare the
         // handler with "firmware" alone. A new handler has to be added to this test as well as to
         // the help.
         if (v != "firmware" && v != "silent" && v != "sequence") {
             *e = "unknown handler " + v;
             return false;
         }
         o->handler = v;
         return true;
     },
     false},
    {GENERAL, "--clock-start", "TICKS",
     "with the firmware handler: its clock starts at TICKS (a\n64-bit count, default 0), for instance 4290000000 to cross\n2^32 soon",
     [](const std::string& v, SimOptions* o, std::string* e) {
         if (parse_ticks(v, &o->firmware.clock_start))
             return true;
         *e = "--clock-start takes a tick count below 2^63";
         return false;
     },
     false},
    {GENERAL, "--stats-every", "SECONDS",
     "with the firmware handler: report load statistics (\"69\":\nmessages, busy ticks, their squares) this often (default:\nnever)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         if (!seconds(v, &o->firmware.stats_period, "--stats-every", e))
             return false;
         // seconds() lets 0 through, as other options can use it, but a report period has to be
         // longer, so 0 is refused with its own message.
         if (o->firmware.stats_period == 0.0) {
             *e = "--stats-every takes more than 0 seconds";
             return false;
         }
         return true;
     },
     false},
    {GENERAL, "--trace", "FILE",
     "with the firmware handler: write every message decoded to\n"
     "FILE (a path on this machine), one line each: the link\n"
     "(\"ring\" or \"tty\"), \"host:\" or \"mcu:\", and the message's\n"
     "command text, such as \"tty host: 63 id=5 2=1000 3=1\";\n"
     "bytes outside ' '..'~' and the backslash appear as \\xNN",
     [](const std::string& v, SimOptions* o, std::string*) { o->trace = v; return true; }, false},
    {GENERAL, "--outputs", "FILE",
     "with the firmware handler: write every value put on an\n"
     "output pin to FILE (a path on this machine), one line each:\n"
     "\"<link> <clock> oid=<oid> pin=<pin> value=<0..1>\", \" late\"\n"
     "added when the command came after its clock",
     [](const std::string& v, SimOptions* o, std::string*) { o->outputs = v; return true; }, false},
    {GENERAL, "--positions", "FILE",
     "write the carriage positions every 10 ms to FILE (a path on\nthis machine), one line each: \"<seconds> x=<mm> y=<mm>\nz=<mm>\", seconds from the start, for tests and plots",
     [](const std::string& v, SimOptions* o, std::string*) { o->positions = v; return true; }, false},
    {GENERAL, "--machine", "FILE",
     "the simulator's machine file, a device path under the root\n"
     "(default /user/mcu_sim.cfg): thermal constants, ambient\n"
     "temperature, switch offsets, start positions, faults; the\n"
     "rest of the machine comes from /user/printer_pelk.cfg",
     [](const std::string& v, SimOptions* o, std::string*) { o->machine_file = v; return true; }, false},

    {LINK_FAULTS, "--drop-in", "N[:FIRST]", "drop every Nth block that arrives in sequence (from the\nFIRSTth, default N)",
     [](const std::string& v, SimOptions* o, std::string* e) { return every(v, &o->faults.drop, "--drop-in", e); },
     false},
    {LINK_FAULTS, "--corrupt-in", "N[:FIRST]", "flip a checksum bit of every Nth block that arrives in\nsequence",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return every(v, &o->faults.corrupt, "--corrupt-in", e);
     },
     false},
    {LINK_FAULTS, "--dup-in", "N[:FIRST]", "take every Nth block that arrives in sequence twice",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return every(v, &o->faults.duplicate, "--dup-in", e);
     },
     false},
    {LINK_FAULTS, "--reply-delay-ms", "MS", "hold every block sent back for MS milliseconds",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return milliseconds(v, &o->faults.reply_delay, "--reply-delay-ms", e);
     },
     false},

    {LINK_FAULTS, "--stale-ack", "N",
     "serial line: after each printer restart (the host opening\n"
     "the line afresh), drop its first block and answer it with a\n"
     "pure acknowledgement of the sequence expected N blocks\n"
     "before (1 to 15); later blocks are answered as ever, so the\n"
     "host finds the sequence the firmware really expects only by\n"
     "sending on",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return whole_number(v, 1, 15, &o->faults.stale_ack_blocks, "--stale-ack", e);
     },
     false},

    {FIRMWARE_FAULTS, "--mute-clock-after", "SECONDS", "then stop answering clock queries (\"40\")",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return seconds(v, &o->firmware.mute_clock_after, "--mute-clock-after", e);
     },
     false},
    {FIRMWARE_FAULTS, "--shutdown-after", "SECONDS", "then shut down and report it (\"68\", reason 2)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return seconds(v, &o->firmware.shutdown_after, "--shutdown-after", e);
     },
     false},
    {FIRMWARE_FAULTS, "--tmc-fault", "PIN,ADDRESS,KIND[,COUNT]",
     "a fault of the TMC2209 driver on UART pin PIN at ADDRESS\n(0-3): bad-crc, wrong-master, short-reply or no-reply\n(the next COUNT read replies, all when none), empty-reply\n(the next COUNT reads and writes are answered with no\ndata, as the firmware does when no driver replies; a\nwrite is not taken), late-reply (the next COUNT answers\ncome 0.3 s late), ifcnt-stuck or ifcnt-near-wrap (IFCNT\nstarts at 254); repeatable",
     [](const std::string& v, SimOptions* o, std::string* e) {
         // The fault is read into a local and appended only once it has parsed. Giving the option
         // again adds another fault, whereas --tty or --handler given twice keeps the last value.
         SimTmcFault fault;
         if (!parse_sim_tmc_fault(v, &fault)) {
             *e = "--tmc-fault takes PIN,ADDRESS,KIND[,COUNT]: " + v;
             return false;
         }
         o->firmware.tmc_faults.push_back(fault);
         return true;
     },
     false},
    {FIRMWARE_FAULTS, "--answer-delay-ms", "MS",
     "hold answers back MS milliseconds (their clocks are read\non arrival)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return milliseconds(v, &o->firmware.answer_delay, "--answer-delay-ms", e);
     },
     false},
    {FIRMWARE_FAULTS, "--answer-delay-every", "N[:FIRST]", "hold back only every Nth answer",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return every(v, &o->firmware.answer_delay_every, "--answer-delay-every", e);
     },
     false},
    {FIRMWARE_FAULTS, "--move-slots", "N",
     "the move queue holds N step commands (default 1024, as\nthe host assumes); more waiting for their first step shut\nthe firmware down (reason 6)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return whole_number(v, 1, 65535, &o->firmware.move_slots, "--move-slots", e);
     },
     false},
    {FIRMWARE_FAULTS, "--step-grace", "SECONDS",
     "a step command arriving up to SECONDS after its first step\nruns from its own clock and is counted as late instead of\nshutting the firmware down (reason 5), an output value\nas late takes effect at its own clock, and a trigger-sync\ndeadline fires only when it is still not extended SECONDS\nafter it; for tests on a loaded machine, where this process\nitself runs late (default 0)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         // This calls parse_seconds directly because its limit of 10 seconds is narrower than the
         // 3600 that seconds() allows.
         if (!parse_seconds(v, 0.0, 10.0, &o->firmware.step_grace)) {
             *e = "--step-grace takes seconds from 0 to 10";
             return false;
         }
         return true;
     },
     false},
    {FIRMWARE_FAULTS, "--claim-configured", nullptr, "answer \"59\" as already configured until the host\nsends a configuration (\"18\")",
     [](const std::string&, SimOptions* o, std::string*) {
         o->firmware.claim_configured = true;
         return true;
     },
     false},
    {FIRMWARE_FAULTS, "--shutdown-report", "TICK:SID",
     "the injected shutdown (after --shutdown-after, or SIGUSR1,\nwhich injects it at once) reports \"68 tick=TICK sid=SID\"\n(default: its clock and reason 2)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         size_t colon = v.find(':');
         uint64_t tick = 0, reason = 0;
         // The order of these tests matters: the missing colon is caught before anything is cut at
         // it, and the limits are compared only after both numbers were read. "1000:2" gives tick
         // 1000 and reason 2; "1000:2:3" fails because "2:3" is not all digits, and "4294967296:2"
         // fails because the tick needs more than 32 bits.
         if (colon == std::string::npos || !parse_ticks(v.substr(0, colon), &tick) ||
             !parse_ticks(v.substr(colon + 1), &reason) || tick > 0xFFFFFFFFull || reason > 0xFFFF) {
             *e = "--shutdown-report takes TICK:SID (a 32-bit tick and a 16-bit reason)";
             return false;
         }
         o->firmware.shutdown_tick = static_cast<int64_t>(tick);
         o->firmware.shutdown_reason = static_cast<int>(reason);
         return true;
     },
     false},

    {MACHINE_FAULTS, "--open-sensor", "HEATER", "the heater's sensor reads full scale (a broken wire)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         // The rows of this group differ only in the fault kind and the name used in errors;
         // machine_fault does the rest, including a trailing "on" or "off". On a shell's command
         // line such a value has to be quoted to arrive as one argument.
         return machine_fault(MachineFault::OpenSensor, v, o, "--open-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--short-sensor", "HEATER", "the heater's sensor reads 0 (shorted)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::ShortedSensor, v, o, "--short-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--stuck-sensor", "HEATER", "the heater's sensor keeps the reading it has",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::StuckSensor, v, o, "--stuck-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--stuck-high-sensor", "HEATER",
     "the heater's sensor keeps one reading just below full scale\n(a failing wire)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::StuckHighSensor, v, o, "--stuck-high-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--jump-sensor", "HEATER", "the heater's sensor reads 50 degrees above the heater\n(a loose contact)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::JumpingSensor, v, o, "--jump-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--mute-sensor", "HEATER",
     "the heater's analog input stops reporting while the link\nstays up",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::MutedSensor, v, o, "--mute-sensor", e);
     },
     true},
    {MACHINE_FAULTS, "--dead-heater", "HEATER", "the heater takes its duty but heats nothing",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::NoEffect, v, o, "--dead-heater", e);
     },
     true},
    {MACHINE_FAULTS, "--press-switch", "SWITCH",
     "hold an endstop (its stepper section, \"stepper_x\") or the\n\"probe\" closed wherever the axis stands",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::SwitchPressed, v, o, "--press-switch", e);
     },
     true},
    {MACHINE_FAULTS, "--release-switch", "SWITCH", "hold an endstop or the probe open",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::SwitchReleased, v, o, "--release-switch", e);
     },
     true},
    {MACHINE_FAULTS, "--mute-switch-query", "SWITCH", "leave the state query (\"08\") of an endstop or the\nprobe unanswered",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::SwitchMuted, v, o, "--mute-switch-query", e);
     },
     true},
    {MACHINE_FAULTS, "--probe-deviations", "D1,D2,...",
     "the probe's next probing moves close it D1, D2 ... mm higher\n(negative: lower) than the bed says, one each; after the\nlast, true again (\"--press-switch probe\": pressed before a\nmove, \"--release-switch probe\": never triggers)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         // The list of deviations travels as the request's target and is not read here. It must be
         // written without spaces: in "0.1, -0.05" the part after the space would be taken for the
         // state and refused.
         return machine_fault(MachineFault::ProbeDeviations, v, o, "--probe-deviations", e);
     },
     true},
    {MACHINE_FAULTS, "--accel-wrong-id", "ACCEL",
     "the accelerometer of that \"adxl345\" section answers its\nidentity register with a wrong value",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::AccelWrongId, v, o, "--accel-wrong-id", e);
     },
     true},
    {MACHINE_FAULTS, "--accel-silent", "ACCEL",
     "the accelerometer stops answering once it measures: every\nbyte reads 0, and on an MCU's bus its sampling sends nothing\n(no block, no end report)",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::AccelSilent, v, o, "--accel-silent", e);
     },
     true},
    {MACHINE_FAULTS, "--accel-flat", "ACCEL", "the accelerometer reads gravity alone: no motion, no noise",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::AccelFlat, v, o, "--accel-flat", e);
     },
     true},
    {MACHINE_FAULTS, "--accel-lossy", "ACCEL",
     "the accelerometer on a spidev bus loses one sample in ten\nfrom its FIFO, as a chip read too late does",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::AccelLossy, v, o, "--accel-lossy", e);
     },
     true},
    {MACHINE_FAULTS, "--bltouch-pin-stuck", "PROBE", "the BLTouch's pin never rises: pin up raises its alarm",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::ProbePinStuck, v, o, "--bltouch-pin-stuck", e);
     },
     true},
    {MACHINE_FAULTS, "--bltouch-silent", "PROBE", "the BLTouch's sensor output never reports",
     [](const std::string& v, SimOptions* o, std::string* e) {
         return machine_fault(MachineFault::ProbeSilent, v, o, "--bltouch-silent", e);
     },
     true},
};

void append_row(std::string* text, const SimOption& row)
{
    constexpr size_t column = 26;
    std::string head = std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
    // The help starts at column 26 with at least one space before it. "  --root DIR" is 12
    // characters and gets 14 spaces; "  --tmc-fault PIN,ADDRESS,KIND[,COUNT]" is 38, so its help
    // starts on the next line.
    if (head.size() + 1 > column)
        head += "\n" + std::string(column, ' ');
    else
        head += std::string(column - head.size(), ' ');
    *text += head;
    // Copying one character at a time lets a line break inside the help be followed by the indent,
    // which keeps continuation lines under the first one.
    for (const char* p = row.help; *p != '\0'; ++p) {
        *text += *p;
        if (*p == '\n')
            *text += std::string(column, ' ');
    }
    *text += "\n";
}

}  // namespace

const std::vector<SimOption>& sim_option_table()
{
    return TABLE;
}

// The match is exact and includes the dashes, so "--tty=ttyACM0" is not found; a value has to be a
// separate argument. The pointer leads into TABLE, which is constant, and stays valid while the
// program runs. Null means no such option.
const SimOption* find_sim_option(const std::string& name)
{
    for (const SimOption& row : TABLE) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

std::string sim_usage()
{
    std::string text =
        "Usage: mcu-sim [options]\n"
        "Plays the real-time firmware's side of the MCU link under a simulated device\n"
        "root, so the printer host runs on a machine without the DSP. The machine it\n"
        "drives (heaters and their sensors, fans, steppers, endstops, the probe) is\n"
        "read from the printer's configuration under the root.\n";
    const char* group = nullptr;
    for (const SimOption& row : TABLE) {
        // The null test comes first because strcmp may not be given a null pointer, which group is
        // before the first row. Comparing the text instead of the pointers makes equal headings
        // one group wherever they are stored.
        if (group == nullptr || std::strcmp(group, row.group) != 0) {
            group = row.group;
            text += std::string("\n") + group + "\n";
        }
        append_row(&text, row);
    }
    // --help has no row, since parse_sim_options handles it before the lookup, so its line is
    // written here, spaced by hand to match append_row's column.
    text += "\n  --help                  print this text\n"
            "\n"
            "The firmware shuts down on its own (and reports \"68\") with reason 3 when an\n"
            "output keeps a value past its maximum hold time, and with reason 4 when an\n"
            "analog input reads out of its range as often as its range-check count.\n"
            "Once the devices are published the simulator prints \"mcu-sim ready\". Its\n"
            "control channel, a UNIX socket at /run/mcu-sim.sock under the root, takes\n"
            "one command a line and answers one line: \"status\" (temperatures with\n"
            "duties, fan speeds, axis positions), \"temperature HEATER\", \"steps\n"
            "STEPPER\", \"late-steps STEPPER\" (its step commands that came within the\n"
            "step grace), \"gantry\" (the heights of a gantry's two Z ends), \"tmc PIN ADDRESS\" (a TMC2209's IFCNT, writes taken and every\n"
            "register written; \"PIN/LEVELS\" for one behind select pins), the\n"
            "accelerometers' \"accel-info spidevB.0\", \"accel-samples spidevB.0 T0 PERIOD N\"\n"
            "and \"accel-sent ACCEL\", and the machine faults above. SIGTERM or SIGINT\n"
            "end it; it removes what it\n"
            "published.\n";
    return text;
}

// Returns false with *error set at the first argument that fails; what was applied before it stays
// in *options, so a caller should not use them then. Options apply from left to right, so a later
// value replaces an earlier one except where a row appends.
bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            // Reading goes on after --help, so an unknown option behind it still ends in an error.
            // The flag also lifts the last check below.
            continue;
        }
        const SimOption* row = find_sim_option(arg);
        if (row == nullptr) {
            *error = "unknown option " + arg;
            return false;
        }
        std::string value;
        if (row->value != nullptr) {
            // The next argument is taken as the value whatever it looks like, so
            // "--probe-deviations -0.05,0.1" works although the value starts with a dash. The ++i
            // below keeps the loop from reading it as an option.
            if (i + 1 >= argc) {
                *error = "missing value after " + arg;
                return false;
            }
            value = argv[++i];
        }
        if (!row->apply(value, options, error))
            return false;
    }
    // This waits for the end of the loop because the order of options is free: in "--trace log
    // --handler silent" the conflict shows only with the second option. When both files are given
    // the error names --trace.
    if ((!options->trace.empty() || !options->outputs.empty()) && options->handler != "firmware") {
        *error = std::string(options->trace.empty() ? "--outputs" : "--trace") + " needs the firmware handler";
        return false;
    }
    // Without the ring and without a tty no link would remain. A request for help is let through,
    // so "--no-ring --help" succeeds.
    if (!options->ring && options->tty.empty() && !options->help) {
        *error = "nothing to serve: --no-ring without --tty";
        return false;
    }
    return true;
}
