// The operator channel: stands in for a person at the touch screen on a
// development machine. A UNIX socket under the device root takes one request
// per line and answers one line:
//   gcode <line>     queue the line exactly as the screen's call table does
//   run <line>       queue it so, wait until the host has run it and answer
//                    its replies and errors (operator_line_run.h), the lines
//                    joined into one
//   urgent <line>    queue it on the highest-priority queue
//   fan <percent>    queue a part-fan speed
//   status           "key=value ..." of what the host and the interface report
//                    ("host=starting" alone while the host is being built)
//   files <request>  the file pages' requests (operator_files.h)
//   filament [present|absent]
//                    set the simulated filament sensor (GPIO 135), or read
//                    it as the printer's screens do: "present" or "absent"
//   plug <device>    plug a simulated USB disk or dongle in, as the kernel
//   pull <device>    sees it ("plug disk sdb fs=exfat", "pull usb 0bda:b82b";
//                    sim/devices/sim_hotplug.h)
//   screen test      show the test screen (operator_screen.h)
//   screen widgets   show the widgets screen (operator_screen.h)
//   poke <command>   hand the command to the firmware simulator's control
//                    channel (open a thermistor, hold a switch: see
//                    mcu-sim --help) and answer what it answers
// Answers are "ok", "error <reason>", the status line or the simulator's
// answer. After a shutdown every request that would reach the host is
// answered "error the printer is shut down: <reason from the log> ...".
#pragma once

#include <cstddef>
#include <functional>
#include <string>

constexpr const char* OPERATOR_SOCKET = "/run/printer-operator.sock";

// Starts the listener thread while the printer host is still being built:
// `status` is answered "host=starting", every other request "error the
// printer is starting". False when the socket cannot be made.
bool operator_channel_start_starting();
// Starts the listener thread (or lets the one started above answer
// everything); false when the socket cannot be made.
bool operator_channel_start();
void operator_channel_stop();

// Adds a "name=value" field to the status answer; the function runs on the
// channel's thread and must only read thread-safe state.
void operator_status_add(const std::string& name, std::function<std::string()> value);

// Adds a verb the channel hands to the function (the words after the verb);
// for services the channel's library does not link, such as the cloud client.
void operator_verb_add(const std::string& verb, std::function<std::string(const std::string&)> handler);

// The longest request line the channel takes; a longer one is answered
// "error request line too long" and dropped up to its line end.
constexpr size_t OPERATOR_LINE_MAX = 65536;

// What the channel does with the bytes a client sent: appends them to
// `pending` (the part of a line still open, kept within OPERATOR_LINE_MAX
// bytes) and answers each complete line through `answer`, in order. Exposed
// for the fuzz target; the channel's threads call it.
void operator_channel_take(std::string& pending, bool& dropping, const char* bytes, size_t length,
                           const std::function<void(const std::string& answer)>& answer);
// The answer line to one request line, as the channel gives it.
std::string operator_channel_handle(const std::string& request);

// How long a client waits for its answer line. The channel's own waits (for
// the interface's loop, for the firmware simulator) end after 5 s each with
// an answer that says what did not come, and one request can wait on three
// of them (a tap on a text); a client that gave up at 5 s turned that answer
// into silence on a busy machine.
constexpr int OPERATOR_ANSWER_TIMEOUT_MS = 20000;

// Client side: sends one request and returns the answer line ("" on failure).
std::string operator_request(const std::string& request, int timeout_ms = OPERATOR_ANSWER_TIMEOUT_MS);
// The same, telling an empty answer (an empty list) from no answer: false
// when the channel could not be reached or did not answer in time.
bool operator_request(const std::string& request, std::string* answer,
                      int timeout_ms = OPERATOR_ANSWER_TIMEOUT_MS);
