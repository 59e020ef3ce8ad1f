// The USB serial transport against the simulator's pseudo-terminal.
#include "mcu/serial/mcu_tty.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Each test starts its own simulator under root_ and picks the port name, so the search in
// open_mcu_tty meets a known set of devices. The simulator runs with --echo, which exchange
// depends on: whatever is written must come back unchanged.
class McuTtySimTest : public ::testing::Test {
protected:
    std::unique_ptr<SimProcess> start_sim(const std::string& tty)
    {
        return std::make_unique<SimProcess>(
            MCU_SIM_PATH, std::vector<std::string>{"--root", root_.host_path(), "--no-ring", "--tty", tty, "--echo"});
    }

    // Sends `total` bytes in pieces while reading the echo; returns what came back.
    static std::vector<uint8_t> exchange(int fd, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> received;
        size_t sent = 0;
        // Each round waits at most 20 ms in poll, so 5000 rounds bound the waiting to about 100
        // seconds. A lost byte then ends in a short result that fails the comparison instead of
        // hanging the test.
        for (int rounds = 0; received.size() < data.size() && rounds < 5000; ++rounds) {
            if (sent < data.size()) {
                // Small pieces alternate with reads so the echo is drained while sending; writing
                // all 10240 bytes first could fill the terminal buffers in both directions.
                size_t piece = std::min<size_t>(512, data.size() - sent);
                ssize_t n = ::write(fd, data.data() + sent, piece);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
            struct pollfd poll_fd = {fd, POLLIN, 0};
            if (::poll(&poll_fd, 1, 20) > 0) {
                uint8_t buffer[4096];
                ssize_t n = ::read(fd, buffer, sizeof(buffer));
                if (n > 0)
                    received.insert(received.end(), buffer, buffer + n);
            }
        }
        return received;
    }

    TempDeviceRoot root_;
};

std::vector<uint8_t> all_byte_values(size_t length)
{
    std::vector<uint8_t> data(length);
    // The odd factor 31 makes any 256 consecutive indexes cover every byte value, and i / 256
    // shifts each run by one: index 0 gives 0, index 256 gives 1, so a lost run of 256 bytes
    // shows.
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return data;
}

TEST_F(McuTtySimTest, TenKilobytesGoEachWayRaw)
{
    auto sim = start_sim("ttyACM0");
    ASSERT_TRUE(sim->ready()) << sim->output();
    int fd = open_mcu_tty();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mcu_tty_fd(), fd);
    std::vector<uint8_t> data = all_byte_values(10240);  // every byte value, CR, NL and XON among them
    EXPECT_EQ(exchange(fd, data), data);
    ::close(fd);
}

TEST_F(McuTtySimTest, WithOnlyTheSecondPortTheSearchOpensIt)
{
    auto sim = start_sim("ttyACM1");
    ASSERT_TRUE(sim->ready()) << sim->output();
    int fd = open_mcu_tty();
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> data = all_byte_values(300);
    EXPECT_EQ(exchange(fd, data), data);
    ::close(fd);
}

TEST_F(McuTtySimTest, ANamedPortIsOpenedAtItsBaudRate)
{
    auto sim = start_sim("ttyUSB3");
    ASSERT_TRUE(sim->ready()) << sim->output();
    EXPECT_EQ(open_mcu_tty(), -1) << "no ttyACM device to find";
    int fd = open_mcu_tty("/dev/ttyUSB3", 250000);
    ASSERT_GE(fd, 0);
    // 250000 has no standard speed constant, so the rate is read as a plain number through
    // termios2.
    struct termios2 tio;
    ASSERT_EQ(::ioctl(fd, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 250000u);
    std::vector<uint8_t> data = all_byte_values(100);
    EXPECT_EQ(exchange(fd, data), data);
    ::close(fd);
    EXPECT_EQ(open_mcu_tty("/dev/ttyUSB9", 250000), -1);
}

TEST_F(McuTtySimTest, NoPortNoLink)
{
    EXPECT_EQ(open_mcu_tty(), -1);
}

}  // namespace
