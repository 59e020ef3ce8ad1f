#include "net/ota_install.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/qm_tpool.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fstream>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

class OtaInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        qm_tpool_init(2);
        replaced_player = set_command_player(make_sim_command_player());
        sim_installer().reset();
        ASSERT_TRUE(sim_lay_out_updater());
    }
    // Shutdown runs against the order of SetUp: the pool ends before the simulated installer is
    // reset and the earlier command player goes back in.
    void TearDown() override
    {
        qm_tpool_deinit();
        sim_installer().reset();
        set_command_player(std::move(replaced_player));
    }

    // Owns the player that was active before the test, so that TearDown can hand it back.
    std::unique_ptr<CommandPlayer> replaced_player;

    // ota_env_get returns a string the caller must free, or null for an absent variable. The text
    // is copied before the free, and "(none)" lets both outcomes be compared as strings.
    std::string env(const char* name)
    {
        char* value = ota_env_get(name);
        std::string text = value != nullptr ? value : "(none)";
        std::free(value);
        return text;
    }

    TempDeviceRoot root;
    LogCapture log;
};

// Only the exact name "bootB" selects slot A as the next one. An empty, null or merely similar
// name such as "boot_b2" falls back to now_A_next_B.
TEST_F(OtaInstall, SlotPairFollowsTheRunningSlot)
{
    struct Case {
        const char* boot_partition;
        const char* pair;
    } cases[] = {
        {"bootB", "now_B_next_A"}, {"bootA", "now_A_next_B"}, {"", "now_A_next_B"},
        {nullptr, "now_A_next_B"}, {"boot_b2", "now_A_next_B"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ota_slot_pair(c.boot_partition), c.pair) << (c.boot_partition ? c.boot_partition : "null");

    // Read from the boot environment: the other slot is the target.
    root.write_file("/mnt/UDISK/update/update.swu", "image");
    ASSERT_EQ(ota_env_set("boot_partition", "bootB"), 0);
    ASSERT_EQ(ota_swupdate_install("/mnt/UDISK"), 0);
    ASSERT_EQ(sim_installer().started().size(), 1u);
    EXPECT_NE(sim_installer().started()[0].find("-e stable,now_B_next_A"), std::string::npos);
}

TEST_F(OtaInstall, EnvironmentRoundTripsUnderTheLock)
{
    // Nothing has been written yet, so this is the value that the updater layout of SetUp
    // provides.
    EXPECT_EQ(env("boot_partition"), "bootA");
    EXPECT_EQ(env("ota_update_status"), "(none)");
    ASSERT_EQ(ota_env_set("ota_update_status", "BX_APP_OTA_STATE_DOWNLOADING"), 0);
    EXPECT_EQ(env("ota_update_status"), "BX_APP_OTA_STATE_DOWNLOADING");
    // Setting one variable must leave the others as they were.
    EXPECT_EQ(env("boot_partition"), "bootA");

    // Another holder of the lock (the system's own tools) keeps a write out
    // until it lets go.
    int fd = ::open(root.path("/var/lock/fw_printenv.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file description, not to the process, so this descriptor
    // can hold back a thread of the same process that opens the lock file itself.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> written{false};
    // Zero means the thread has not reported its kernel id yet; the id is needed to find its entry
    // under /proc.
    std::atomic<pid_t> writer_tid{0};
    std::thread writer([&] {
        writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        EXPECT_EQ(ota_env_set("ota_update_status", "BX_APP_OTA_STATE_UPDATING"), 0);
        written = true;
    });
    // The writer waits in flock (the kernel shows the call it sleeps in).
    ASSERT_TRUE(wait_until([&] {
        // The first field of this file is the number of the system call the thread is blocked in.
        // For a running thread the file holds a word instead, so reading a number fails and the
        // wait goes on.
        std::ifstream call("/proc/self/task/" + std::to_string(writer_tid.load()) + "/syscall");
        long number = -1;
        return writer_tid.load() != 0 && (call >> number) && number == SYS_flock;
    }));
    // This check means something only after the wait above: a thread that had not started yet
    // would also have left the flag false.
    EXPECT_FALSE(written.load());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    writer.join();
    EXPECT_EQ(env("ota_update_status"), "BX_APP_OTA_STATE_UPDATING");

    // An environment that cannot be opened reads as absent and refuses writes.
    root.write_file("/dev/env", std::string(0x20000, '\0'));
    EXPECT_EQ(env("boot_partition"), "(none)");
    EXPECT_EQ(ota_env_set("ota_update_status", "x"), -1);
}

TEST_F(OtaInstall, ImageChoiceAndCommandLine)
{
    // With both images present the Pelk one wins, the plain one is used when it is alone, and with
    // neither the install is refused.
    struct Case {
        bool pelk;
        bool plain;
        const char* image;
    } cases[] = {
        {true, true, "/mnt/UDISK/update/update_Pelk.swu"},
        {false, true, "/mnt/UDISK/update/update.swu"},
        {false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image ? c.image : "none");
        // The directory is emptied for each case, or an image left by the previous one would
        // change the choice.
        remove_tree(root.path("/mnt/UDISK/update"));
        device_make_dirs("/mnt/UDISK/update");
        if (c.pelk)
            root.write_file("/mnt/UDISK/update/update_Pelk.swu", "image");
        if (c.plain)
            root.write_file("/mnt/UDISK/update/update.swu", "image");
        sim_installer().reset();
        if (c.image == nullptr) {
            EXPECT_EQ(ota_swupdate_install("/mnt/UDISK"), -1);
            // A refused install must not have started any command.
            EXPECT_TRUE(sim_installer().started().empty());
            EXPECT_EQ(log.messages("ota_update").back(), "Error:swu file not exist\n");
            continue;
        }
        ASSERT_EQ(ota_swupdate_install("/mnt/UDISK"), 0);
        // The environment still holds bootA here, hence the now_A_next_B pair in the expected
        // line.
        const std::string line =
            std::string("swupdate -i ") + c.image + " -e stable,now_A_next_B -k /etc/swupdate_public.pem &";
        // Comparing the whole list also proves that the installer was started exactly once.
        EXPECT_EQ(sim_installer().started(), std::vector<std::string>{line});
        EXPECT_EQ(command_runner_recorded().back(), line);
    }
}

TEST_F(OtaInstall, ProgressPercentAndStatusNames)
{
    // The percentage spans all steps: step 3 of 4 at 50 means two finished steps, (2 * 100 + 50) /
    // 4 = 62.5, shown as 62. Zero steps give 0 instead of a division by zero.
    struct Case {
        uint32_t steps, step, percent;
        unsigned shown;
    } cases[] = {{4, 3, 50, 62}, {3, 1, 0, 0}, {6, 6, 100, 100}, {0, 0, 0, 0}, {1, 1, 99, 99}};
    for (const Case& c : cases)
        EXPECT_EQ(ota_progress_percent(c.steps, c.step, c.percent), c.shown) << c.steps << " " << c.step;
    EXPECT_STREQ(swu_status_name(SWU_RUN), "RUN");
    EXPECT_STREQ(swu_status_name(SWU_DONE), "DONE");
    // A value without a name of its own still yields a printable string, not null.
    EXPECT_STREQ(swu_status_name(8), "UNKNOWN");
}

// The installer stand-in plays each script; the client's last status is
// what the interface acts on.
TEST_F(OtaInstall, ProgressClientFollowsTheInstaller)
{
    // A connection that closes before DONE counts as a failure, whereas a close after DONE must
    // not overwrite the success.
    struct Case {
        const char* script;
        uint32_t status;
    } cases[] = {
        {"RUN 4 1 0;RUN 4 3 50;DONE", SWU_DONE},
        {"DONE", SWU_DONE},  // then the installer closes: DONE stays
        {"RUN 4 1 10;CLOSE", SWU_FAILURE},
        {"RUN 4 2 10;FAILURE", SWU_FAILURE},
    };
    root.write_file("/mnt/UDISK/update/update.swu", "image");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The script has to be in place before the install call, which starts the installer that
        // plays it.
        ASSERT_TRUE(SimInstaller::set_script(c.script));
        sim_installer().reset();
        // The wait below looks for a stop message, and the one from the previous case would end it
        // at once.
        log.clear();
        ota_progress_t* progress = nullptr;
        ASSERT_EQ(ota_swupdate_install("/mnt/UDISK"), 0);
        ASSERT_EQ(ota_progress_thread_create(&progress), 0);
        // Waiting for the client to stop, and not for a certain status, makes sure that the status
        // read afterwards is the last one, including any effect of the closing connection.
        ASSERT_TRUE(wait_until([&] {
            for (const std::string& line : log.messages("ota_update"))
                if (line.find("progress ipc stop") != std::string::npos)
                    return true;
            return false;
        }));
        EXPECT_EQ(ota_progress_read(progress).status, c.status);
        ota_progress_thread_destory(&progress);
        EXPECT_EQ(progress, nullptr);
    }
}

// No install is started here, so the client finds nobody to connect to and has to report the
// failure by itself.
TEST_F(OtaInstall, NoInstallerListeningIsFailure)
{
    ota_progress_t* progress = nullptr;
    ASSERT_EQ(ota_progress_thread_create(&progress), 0);
    ASSERT_TRUE(wait_until([&] { return ota_progress_read(progress).status == SWU_FAILURE; }));
    ota_progress_thread_destory(&progress);
}

} // namespace
