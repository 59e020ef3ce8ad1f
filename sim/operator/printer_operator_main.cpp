// printer-operator: a person's terminal to a running printer's operator
// channel under PRINTER_ROOT (`printer-operator --help` lists the verbs).
#include "platform/device_path.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A run waits for its line on the printer's side (at most ten minutes).
constexpr int RUN_ANSWER_TIMEOUT_MS = 610 * 1000;

// One string, made of adjacent literals, so each line carries its own \n. A verb added to the
// table in known_verb needs its entry here too, since nothing ties the two together.
const char* const HELP =
    "printer-operator: stands in for a person at the printer's touch screen.\n"
    "usage: PRINTER_ROOT=<device root> printer-operator VERB [ARGUMENTS]\n"
    "\n"
    "  gcode LINE            run a G-code line, wait until the printer has run it and print its\n"
    "                        replies (\"!! \" before each warning or error), then \"ok\" or \"error\"\n"
    "                          printer-operator gcode G28\n"
    "  queue LINE            hand a line over without waiting for it\n"
    "                          printer-operator queue M104 S200\n"
    "  urgent LINE           hand a line over on the highest-priority queue\n"
    "                          printer-operator urgent M112\n"
    "  fan PERCENT           set the part-cooling fan as the screen's fan control does\n"
    "                          printer-operator fan 50\n"
    "  status                the printer's state: host, shutdown, mcu, tool head, print,\n"
    "                        each heater's temperature, target and power, each fan's speed\n"
    "                          printer-operator status\n"
    "  watch                 follow the print until it ends (temperatures while it heats)\n"
    "                          printer-operator watch\n"
    "  files list WHERE      the \".gcode\" files and folders of local, usb or a folder\n"
    "                          printer-operator files list local\n"
    "  files preview FILE    a file's slicer settings; writes its thumbnail to /user/thumbnail.png\n"
    "                          printer-operator files preview /mnt/UDISK/small_part.gcode\n"
    "  files print FILE      start printing a file\n"
    "                          printer-operator files print /mnt/UDISK/small_part.gcode\n"
    "  files history         the files printed, newest first\n"
    "                          printer-operator files history\n"
    "  filament [STATE]      set the simulated filament sensor (GPIO 135) to present or absent;\n"
    "                        without a state, read it as the printer's screens do\n"
    "                          printer-operator filament absent\n"
    "  plug disk NAME [partitions=N] [fs=vfat|exfat|ntfs] [mount=ok|fail|ro]\n"
    "                        plug a USB disk in (\"sdb\"; its files are the folder\n"
    "                        /sim/disks/sdb1 of the device root, or sdb without partitions)\n"
    "                          printer-operator plug disk sdb\n"
    "  plug usb VVVV:PPPP    plug a USB device in (a Wi-Fi or Bluetooth dongle)\n"
    "                          printer-operator plug usb 0bda:b82b\n"
    "  plug camera videoN [formats=h264,yuyv,mjpeg]\n"
    "                        plug a USB camera in (the formats it lists, in order)\n"
    "                          printer-operator plug camera video1 formats=yuyv\n"
    "  pull disk NAME, pull usb VVVV:PPPP, pull camera videoN   pull it out\n"
    "                          printer-operator pull disk sdb\n"
    "  poke COMMAND          ask the firmware simulator (mcu-sim --help lists its commands)\n"
    "                          printer-operator poke steps stepper_x\n"
    "  wifi REQUEST          the Wi-Fi manager as the Wi-Fi page uses it (enable on|off, scan,\n"
    "                        list, connect SSID [PSK [KEY]], forget, reset, status), the interface\n"
    "                        (interface add|remove) and the simulated radio and network (ap SSID\n"
    "                        BSSID FREQ DBM FLAGS [PSK], ap-remove, level, drop, rejoin,\n"
    "                        fail-reason, gateway ADDRESS on|off, host ADDRESS on|off, internet STATUS,\n"
    "                        hold on|off: joins wait after their first event until released)\n"
    "                          printer-operator wifi ap homenet aa:bb:cc:00:00:01 2437 -60 [WPA2-PSK-CCMP] pass1234\n"
    "  bluetooth REQUEST     the Bluetooth manager as the screens use it (enable on|off, status:\n"
    "                        its state and the advertised name), the simulated adapter (adapter\n"
    "                        plug|pull [hciN], address AA:BB:CC:DD:EE:FF) and a phone running the\n"
    "                        provisioning app (phone connect ADDRESS, phone disconnect, phone\n"
    "                        getConfigId, phone getList, phone config SSID PASSWORD AUTHMODE, phone\n"
    "                        received: the reports it was sent)\n"
    "                          printer-operator bluetooth phone connect 11:22:33:44:55:66\n"
    "  update offer URL MD5 SIZE, update status, update script STEP;STEP...\n"
    "                        offer a firmware update as the cloud does and start it; show its\n"
    "                        progress; set the simulated updater's progress script\n"
    "                          printer-operator update offer https://fw.test/update.bin 0123...ef 1048576\n"
    "  cloud REQUEST         the cloud connection: state (\"state=N registered=0|1\"), load (the\n"
    "                        registration, as at start-up), save DEVICE_ID DEVICE_KEY MACHINE_CODE\n"
    "                        CA_FILE CERT_FILE KEY_FILE (as the factory registration page), broker\n"
    "                        URL (a local broker in place of the build's, taken at the next load), task\n"
    "                        (the cloud print task's overlay and the notices posted since), hold\n"
    "                        on|off (the cloud client stops, no connect attempt and no event, and\n"
    "                        goes on)\n"
    "                          printer-operator cloud save dev-1 key-1 MC-1 ca.crt client.crt client.key\n"
    "  screen test           show the test screen (red, green and blue boxes: top-left, top-right,\n"
    "                        bottom) to check a screenshot's orientation and colours\n"
    "                          printer-operator screen test\n"
    "  screen widgets        show the widgets screen (a tab view, a bar, image buttons and a QR\n"
    "                        code) to see the widgets as the printer draws them\n"
    "                          printer-operator screen widgets\n"
    "  ui texts              the visible texts and pictures, each with its place on the 272 x 480\n"
    "                        screen (\"text X Y W H TEXT\", \"image X Y W H SOURCE\", apart by \" | \")\n"
    "                          printer-operator ui texts\n"
    "  ui tap X Y            a finger's press and release at the screen point, through the touch panel\n"
    "  ui tap-text TEXT      the same at the centre of a visible text\n"
    "                          printer-operator ui tap-text Language\n"
    "  ui show SCREEN        open a page by its name (\"screen=\" of the status: main, language, ...)\n"
    "  ui sounds             what the buzzer was last asked: \"requests=N type=T ticks=K\" (a key click\n"
    "                        is type 0 for 10 ticks, the start beep type 0 for 100)\n"
    "  ui slot N [VALUE]     a getter slot of the screen's call table read on the interface's\n"
    "                        thread, as a screen reads it: \"N VALUE\" (15 the nozzle, 17 the bed ...);\n"
    "                        with a value, a setter slot called (58 the Z offset, 12 the nozzle's target)\n"
    "                          printer-operator ui slot 15\n"
    "\n"
    "The exit status is 0 when the printer did what was asked, 1 when it did not (the reason\n"
    "is printed), 2 for a wrong use of this program.\n";

// Reports a mistake in the command line itself. The result 2 keeps it apart from 1, which means
// that the command was well formed but the printer did not do it; a script can tell the two by the
// exit status.
int usage_error(const std::string& what)
{
    // Goes to stderr, so that a caller reading the answers from stdout does not take the complaint
    // for one.
    std::fprintf(stderr, "printer-operator: %s\nprinter-operator --help lists the verbs, with examples.\n",
                 what.c_str());
    return 2;
}

// For a request that brought back no answer at all, as opposed to an answer that says "error". It
// names the socket under the current device root, which shows at once when PRINTER_ROOT points to
// another place than the running printer's.
int no_answer()
{
    std::fprintf(stderr, "printer-operator: no answer from %s: is the printer running?\n",
                 device_path(OPERATOR_SOCKET).c_str());
    return 1;
}

// Sends the line as the channel's "run", which answers after the line has been run. The channel's
// own "gcode" does not wait, and main uses that one for "queue".
int run_gcode(const std::string& line)
{
    std::string answer;
    // Waits up to 610000 ms, ten seconds more than the printer's own limit, so that the printer's
    // verdict on a slow line can still arrive before this side gives up.
    if (!operator_request("run " + line, &answer, RUN_ANSWER_TIMEOUT_MS))
        return no_answer();
    std::vector<std::string> lines = operator_split_answer(answer);
    // The replies are printed in the order they came, the closing verdict included.
    for (const std::string& text : lines)
        std::printf("%s\n", text.c_str());
    // The last line is the verdict and must be exactly "ok". A warning among the earlier lines
    // does not change the exit status.
    return lines.back() == "ok" ? 0 : 1;
}

// Polls the status until PrintWatch calls the print finished, and turns that end into the exit
// status. The requests and the printing are done here; what counts as a change or as an end is
// decided in PrintWatch::see.
int watch()
{
    // Lives outside the loop because it remembers the last line shown and whether a running print
    // was seen. A new one for each poll would print the same line every time.
    PrintWatch watch;
    for (;;) {
        std::string status;
        // One missed answer ends the watch with 1, so a printer that stops in the middle of a
        // print does not leave this program polling for ever.
        if (!operator_request("status", &status))
            return no_answer();
        // The steady clock keeps the waiting time for an old print's end right even when the
        // system's time is set during the watch.
        PrintWatch::Step step = watch.see(status, std::chrono::steady_clock::now());
        // An empty line means that nothing worth showing has changed since the last poll.
        if (!step.line.empty()) {
            std::printf("%s\n", step.line.c_str());
            // stdout is buffered in blocks when it goes to a pipe or a file; without the flush a
            // reader there would see the lines late and in bunches.
            std::fflush(stdout);
        }
        // A complete or cancelled print gives 0, and a print in error or a printer without print
        // statistics gives 1. This comes after the printing, so the last line is shown before the
        // program ends.
        if (step.finished)
            return step.failed ? 1 : 0;
        // Two polls a second at most. An end already there at the start is held back for
        // STALE_END, 3 s, which is about six polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// The verbs and whether each needs words after it.
bool known_verb(const std::string& verb, bool* needs_words)
{
    // A verb that is false here has a meaning of its own without words: "filament" alone reads the
    // sensor, while "fan" alone would have nothing to set.
    const struct {
        const char* verb;
        bool needs_words;
    } VERBS[] = {{"gcode", true}, {"queue", true}, {"urgent", true}, {"fan", true},
                 {"status", false}, {"watch", false}, {"files", true}, {"poke", true},
                 {"filament", false}, {"plug", true},  {"pull", true}, {"wifi", true},
                 {"bluetooth", true}, {"update", true}, {"cloud", true},
                 {"screen", true}, {"ui", true}};
    for (const auto& known : VERBS) {
        // An exact comparison: "file" or "Gcode" is not known, and no abbreviation is accepted.
        if (verb == known.verb) {
            *needs_words = known.needs_words;
            return true;
        }
    }
    // `needs_words` is left as it was; main reads it only after a known verb.
    return false;
}

} // namespace

// Checks the command line first and talks to the printer last, so that a wrong use ends before
// anything is sent. "gcode" and "watch" have their own ways of answering; the other verbs go out
// as one request with one printed answer.
int main(int argc, char** argv)
{
    // Comes before the check of PRINTER_ROOT, so the help can be read without any printer set up.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (argc < 2)
        return usage_error("no verb given");
    // Must come before the first request: the channel's socket is looked up under the device root,
    // and without a simulated root there is none to talk to.
    if (!device_root_is_simulated())
        return usage_error("PRINTER_ROOT is not set: it names the device root the printer runs under");
    std::string verb = argv[1];
    std::string rest;
    // The words are joined by single blanks, so "gcode G1 X10" and "gcode 'G1 X10'" both send "G1
    // X10". Quoting does not reach the printer, but blanks inside a quoted word do.
    for (int i = 2; i < argc; ++i)
        rest += (rest.empty() ? "" : " ") + std::string(argv[i]);
    bool needs_words = false;
    if (!known_verb(verb, &needs_words))
        return usage_error("unknown verb '" + verb + "'");
    // Also catches an empty argument: "fan ''" leaves `rest` empty and is refused here rather than
    // sent without a value.
    if (needs_words && rest.empty())
        return usage_error("'" + verb + "' needs more words");
    // Leaves early because its answer has several lines and its exit status hangs on the last of
    // them, not on how the answer begins.
    if (verb == "gcode")
        return run_gcode(rest);
    if (verb == "watch")
        return watch();
    // "queue" hands the line over without waiting, as the channel's "gcode".
    std::string request = (verb == "queue" ? std::string("gcode") : verb) + (rest.empty() ? "" : " " + rest);
    std::string answer;
    // False means that no answer came. A refusal by the printer is an answer too; it is printed
    // below and gets its exit status after that.
    if (!operator_request(request, &answer))
        return no_answer();
    // An empty answer is an empty list.
    if (!answer.empty())
        std::printf("%s\n", answer.c_str());
    // rfind with position 0 looks at the start of the answer only: "error not connected" gives 1,
    // while a status with "error" somewhere inside still gives 0.
    if (answer.rfind("error", 0) == 0)
        return 1;
    // The firmware simulator's refusals.
    if (verb == "poke" && (answer.rfind("unknown", 0) == 0 || answer.rfind("error", 0) == 0))
        return 1;
    // Whatever does not begin with a refusal counts as done, the empty answer included.
    return 0;
}
