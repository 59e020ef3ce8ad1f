// The system updater's stand-in: a recorded "swupdate -i IMAGE -e ... &"
// starts it (the command runner's simulated side plays it). It keeps the
// command line, listens on the progress socket ("$TMPDIR/swupdateprog" of
// the device root, "/tmp" without TMPDIR) and, once the client has
// connected, plays 2400-byte progress records by the script in the root's
// "/sim/swupdate-script", one step a line:
//   RUN STEPS STEP PERCENT    a record of status RUN
//   DONE | FAILURE            a record of that status
//   CLOSE                     close the connection at once (the script ends)
//   PAUSE MS                  wait
// Without a script: RUN 3 1 0, RUN 3 2 50, RUN 3 3 100, DONE. The
// connection closes after the last line.
#pragma once

#include <string>
#include <vector>

class SimInstaller {
public:
    // Plays a shell command when it is the updater's: true with *status.
    bool play_shell(const std::string& command, int* status);
    // The command lines the updater was started with, oldest first.
    std::vector<std::string> started();
    // True once the last started run has played its script (or given up
    // waiting for a client).
    bool idle();
    // Waits for a run in progress and forgets the command lines.
    void reset();
    // Writes the script (lines as above, separated by ';' or new lines).
    static bool set_script(const std::string& script);
};

SimInstaller& sim_installer();

// What the updater needs of a fresh root: the boot environment ("/etc/
// fw_env.config" naming "/dev/env", a valid environment of 128 KiB holding
// "boot_partition" with the given value, none when empty), "/var/lock" and
// the kernel's free-memory reserve "/proc/sys/vm/min_free_kbytes".
bool sim_lay_out_updater(const std::string& boot_partition = "bootA");
