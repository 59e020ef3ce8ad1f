// The simulated sysfs GPIO and PWM interfaces answer writes as the kernel
// does and record each with its time and outcome.
#include "sim/devices/sysfs_pins_stand_in.h"

#include "platform/device_io.h"
#include "platform/sysfs_write.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

struct SysfsPins : ::testing::Test {
    TempDeviceRoot root;

    SysfsPins()
    {
        EXPECT_TRUE(sim_lay_out_sysfs_pins());
        sim_sysfs_pins_clear_writes();
        sim_gpio_set_input(20, 0);
    }

    // The write's outcome: 0, or the errno it failed with.
    int write(const std::string& path, const std::string& text)
    {
        // Cleared first so that an errno left by an earlier call cannot pass for this write's
        // outcome.
        errno = 0;
        return qm_write_text(path.c_str(), text.c_str()) == 0 ? 0 : errno;
    }

    // Tests whether the file can be opened for reading under the temporary root.
    bool exists(const std::string& path) { return std::ifstream(root.path(path)).good(); }
};

} // namespace

TEST_F(SysfsPins, GpioExportMakesThePinAndAttributesTakeTheirValues)
{
    // The pin's directory does not exist before the export, so its attributes are missing, not
    // refused.
    EXPECT_EQ(write("/sys/class/gpio/gpio20/direction", "in"), ENOENT);
    EXPECT_EQ(write("/sys/class/gpio/export", "20\n"), 0);
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/direction"), "in\n");
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "0\n");
    // The rows run in order and build on each other: value "1" is refused while the pin is an
    // input, accepted once it is "out", and still there after "7" is refused. A null `shows` skips
    // the read for the export file.
    const struct {
        const char* path;
        const char* text;
        int error;
        const char* shows;  // the attribute's content afterwards
    } cases[] = {
        {"/sys/class/gpio/export", "20", EBUSY, nullptr},
        {"/sys/class/gpio/export", "x1", EINVAL, nullptr},
        {"/sys/class/gpio/export", "5000", EINVAL, nullptr},
        {"/sys/class/gpio/gpio20/value", "1", EPERM, "0\n"},  // an input's value is the line's
        {"/sys/class/gpio/gpio20/direction", "sideways", EINVAL, "in\n"},
        {"/sys/class/gpio/gpio20/direction", "out", 0, "out\n"},
        {"/sys/class/gpio/gpio20/value", "1", 0, "1\n"},
        {"/sys/class/gpio/gpio20/value", "7", EINVAL, "1\n"},
        {"/sys/class/gpio/gpio20/direction", "low", 0, "out\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write(c.path, c.text), c.error) << c.path << " " << c.text;
        if (c.shows != nullptr) {
            EXPECT_EQ(root.read_file(c.path), c.shows) << c.path << " " << c.text;
        }
    }
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "0\n");  // "low" drives it to 0
    EXPECT_EQ(write("/sys/class/gpio/unexport", "20"), 0);
    EXPECT_FALSE(exists("/sys/class/gpio/gpio20/value"));
    // A repeated unexport gives EINVAL, unlike the repeated export above with its EBUSY.
    EXPECT_EQ(write("/sys/class/gpio/unexport", "20"), EINVAL);
}

TEST_F(SysfsPins, AnExportedInputFollowsItsLine)
{
    // The level is set before the pin is exported, so the export has to take up the line's present
    // state and not start from 0.
    sim_gpio_set_input(20, 1);
    ASSERT_EQ(write("/sys/class/gpio/export", "20"), 0);
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "1\n");
    sim_gpio_set_input(20, 0);
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "0\n");
    EXPECT_EQ(sim_gpio_input(20), 0);
    // An output is the program's: the line does not change it.
    ASSERT_EQ(write("/sys/class/gpio/gpio20/direction", "high"), 0);
    sim_gpio_set_input(20, 0);
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "1\n");
    ASSERT_EQ(write("/sys/class/gpio/gpio20/direction", "in"), 0);
    // Back as an input the pin shows the line's 0 again; the 1 it drove as an output is not kept.
    EXPECT_EQ(root.read_file("/sys/class/gpio/gpio20/value"), "0\n");
}

TEST_F(SysfsPins, PwmExportMakesTheChannel)
{
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/pwm4/enable", "1"), ENOENT);
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/export", "4"), 0);
    for (const char* attribute : {"period", "duty_cycle", "enable"})
        EXPECT_EQ(root.read_file(std::string("/sys/class/pwm/pwmchip0/pwm4/") + attribute), "0\n") << attribute;
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/export", "4"), EBUSY);
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/export", "8"), EINVAL);  // the chip has 8 channels
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/pwm4/period", "400000"), 0);
    // A refused write leaves the attribute alone: the period still reads 400000 below.
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/pwm4/period", "-1"), EINVAL);
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/pwm4/enable", "2"), EINVAL);
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/pwm4/enable", "1\n"), 0);
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/period"), "400000\n");
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/enable"), "1\n");
    // npwm exists but takes no writes, hence EACCES; the missing second chip gives ENOENT.
    EXPECT_EQ(write("/sys/class/pwm/pwmchip0/npwm", "9"), EACCES);
    EXPECT_EQ(write("/sys/class/pwm/pwmchip1/export", "0"), ENOENT);
}

TEST_F(SysfsPins, EveryWriteIsRecordedWithItsTimeAndOutcome)
{
    // The results are ignored here because the record has to tell them: the second export is
    // refused as a duplicate and must still be listed.
    write("/sys/class/pwm/pwmchip0/export", "4");
    write("/sys/class/pwm/pwmchip0/export", "4");
    write("/sys/class/pwm/pwmchip0/pwm4/enable", "1");
    std::vector<SimSysfsWrite> writes = sim_sysfs_pins_writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].error, 0);
    EXPECT_EQ(writes[1].error, EBUSY);
    EXPECT_EQ(writes[2].path, "/sys/class/pwm/pwmchip0/pwm4/enable");
    EXPECT_EQ(writes[2].text, "1");
    // The clock may not advance between quick writes, so equal times are accepted.
    EXPECT_LE(writes[0].seconds, writes[2].seconds);
    EXPECT_GT(writes[0].seconds, 0.0);
    std::string log = root.read_file("/var/log/sysfs-writes.log");
    // The line break right after the 4 makes this match the accepted export only; the refused one
    // goes on with its reason.
    EXPECT_NE(log.find(" /sys/class/pwm/pwmchip0/export 4\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" /sys/class/pwm/pwmchip0/export 4 (refused: "), std::string::npos) << log;
    sim_sysfs_pins_clear_writes();
    EXPECT_TRUE(sim_sysfs_pins_writes().empty());
}

TEST_F(SysfsPins, OtherFilesAreWrittenInPlaceAsOnTheDevice)
{
    root.write_file("/sys/class/other/knob", "abcdef");
    // Only the first two of the six bytes are replaced, so "abcdef" becomes "XYcdef".
    EXPECT_EQ(write("/sys/class/other/knob", "XY"), 0);
    EXPECT_EQ(root.read_file("/sys/class/other/knob"), "XYcdef");  // neither truncated
    EXPECT_EQ(write("/sys/class/other/missing", "1"), ENOENT);       // nor created
    EXPECT_FALSE(exists("/sys/class/other/missing"));
    // A path outside the GPIO and PWM trees goes through the same write function but leaves no
    // record, whether the write succeeds or fails.
    EXPECT_TRUE(sim_sysfs_pins_writes().empty());
}
