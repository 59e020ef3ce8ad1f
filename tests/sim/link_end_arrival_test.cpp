// The firmware's link ends hand received bytes on with the time at which
// they were read: the MCU runs a command when it reads it. A time taken
// before the read (the loop's time of the client's turn) may be older than
// the host's write, and the firmware would then judge the command to have
// arrived before it was sent, when its move slot was not yet free.
#include "mcu/ring/dsp_ring.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/transport.h"
#include "mcu/serial/mcu_tty.h"
#include "platform/clock.h"
#include "platform/device_path.h"
#include "sim/ring_end.h"
#include "sim/tty_end.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Keeps the time at which each chunk of bytes was handed on.
class ArrivalRecorder : public ByteConsumer {
public:
    size_t consume(LinkEnd&, const uint8_t*, size_t length, double now) override
    {
        times.push_back(now);
        return length;
    }
    std::vector<double> times;
};

// Keeps the order in which bytes, ticks and the host's opens of the line
// reached the firmware.
class OrderRecorder : public ByteConsumer {
public:
    size_t consume(LinkEnd&, const uint8_t*, size_t length, double) override
    {
        events.push_back("bytes");
        return length;
    }
    void tick(LinkEnd&, double) override { events.push_back("tick"); }
    void host_opened(LinkEnd&, double) override { events.push_back("opened"); }
    std::vector<std::string> events;
};

// Serves a link end's ready descriptors once, with the time given.
void serve(LinkEnd& end, double now)
{
    std::vector<struct pollfd> fds;
    end.collect_poll(&fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
    end.on_poll(fds, now);
}

// One end of the link with the host's side set up; `host_write` writes bytes
// as the host's link queue does.
class HostLine {
public:
    virtual ~HostLine() = default;
    virtual LinkEnd& end() = 0;
    virtual void host_write(const uint8_t* bytes, uint32_t length) = 0;
};

class TtyLine : public HostLine {
public:
    TtyLine()
    {
        std::string error;
        EXPECT_TRUE(tty_.open(&error)) << error;
        fd_ = ::open(device_path(tty_.device()).c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0);
    }
    ~TtyLine() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LinkEnd& end() override { return tty_; }
    void host_write(const uint8_t* bytes, uint32_t length) override
    {
        EXPECT_EQ(::write(fd_, bytes, length), static_cast<ssize_t>(length));
    }

private:
    TtyEnd tty_{"ttyACM0"};
    int fd_ = -1;
};

class RingLine : public HostLine {
public:
    RingLine()
    {
        release_dsp_kbuf();
        std::string error;
        EXPECT_TRUE(ring_.open(&error)) << error;
        // The host's set-up waits for the DSP's ready words, which the ring
        // end writes on its ticks.
        int result = -1;
        std::thread host([&result] {
            TransportDescriptor* transport = select_dsp_transport();
            result = transport->init(transport);
        });
        const double give_up = monotonic_seconds() + 10.0;
        while (!ring_.running() && monotonic_seconds() < give_up) {
            ring_.on_tick(monotonic_seconds());
            ::usleep(1000);
        }
        host.join();
        EXPECT_EQ(result, 0) << dsp_ring_error();
        EXPECT_GE(open_msgbox(), 0);
        serve(ring_, monotonic_seconds());  // takes the doorbell connection
    }
    ~RingLine() override { release_dsp_kbuf(); }
    LinkEnd& end() override { return ring_; }
    void host_write(const uint8_t* bytes, uint32_t length) override
    {
        int index = dsp_ring_write(bytes, length);
        EXPECT_GT(index, 0) << dsp_ring_error();
        msgbox_send_indices(1, static_cast<uint16_t>(index));
    }

private:
    RingEnd ring_;
};

struct LineCase {
    const char* name;
    std::unique_ptr<HostLine> (*make)();
};

class LinkEndArrivalTest : public ::testing::TestWithParam<LineCase> {
protected:
    TempDeviceRoot root_;
};

TEST_P(LinkEndArrivalTest, BytesWrittenAfterTheTurnBeganArriveNoEarlierThanTheyWereWritten)
{
    std::unique_ptr<HostLine> line = GetParam().make();
    ArrivalRecorder recorder;
    line->end().set_consumer(&recorder);
    // The loop took the time of this client's turn; then the host wrote.
    const double turn = monotonic_seconds();
    const uint8_t bytes[] = {0x05, 0x11, 0x34, 0x12, 0x7E};
    line->host_write(bytes, sizeof(bytes));
    const double written = monotonic_seconds();
    // The serial end hands bytes on at its next frame, a later turn.
    for (int turns = 0; turns < 100 && recorder.times.empty(); ++turns)
        serve(line->end(), turn);
    ASSERT_EQ(recorder.times.size(), 1u);
    EXPECT_GE(recorder.times[0], written) << "judged to have arrived before the host wrote it";
}

// A simulator kept off the processor wakes with the host's bytes waiting and
// its tick overdue, and reads them in the turn in which it ticks: they reach
// the firmware before the tick runs its time past them (an accelerometer
// would otherwise sample a head their steps had already moved).
TEST_P(LinkEndArrivalTest, BytesReadInATurnReachTheFirmwareBeforeItsTick)
{
    std::unique_ptr<HostLine> line = GetParam().make();
    OrderRecorder recorder;
    line->end().set_consumer(&recorder);
    const uint8_t bytes[] = {0x05, 0x11, 0x34, 0x12, 0x7E};
    line->host_write(bytes, sizeof(bytes));
    serve(line->end(), monotonic_seconds());
    line->end().on_tick(monotonic_seconds());
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), "bytes") << "the firmware ticked past bytes it had been sent";
}

// A USB line carries bytes in frames: what the firmware sends waits for the
// next frame and leaves together with everything sent before it, so the host
// reads several blocks at once; what the host writes reaches the firmware at a
// frame too, not as soon as it was written.
TEST(TtyEndFrames, BytesCrossTheLineInFramesSeveralBlocksAtOnce)
{
    TempDeviceRoot root;
    TtyLine line;
    ArrivalRecorder recorder;
    line.end().set_consumer(&recorder);
    int host = ::open(device_path("/dev/ttyACM0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0);
    const uint8_t first[] = {0x05, 0x11, 0x34, 0x12, 0x7E};
    const uint8_t second[] = {0x05, 0x12, 0x56, 0x78, 0x7E};
    line.end().send(first, sizeof(first));
    uint8_t bytes[64];
    EXPECT_LT(::read(host, bytes, sizeof(bytes)), 0) << "left before its frame";
    line.end().send(second, sizeof(second));
    ssize_t got = -1;
    for (int turns = 0; turns < 100 && got <= 0; ++turns) {
        serve(line.end(), monotonic_seconds());
        got = ::read(host, bytes, sizeof(bytes));
    }
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof(first) + sizeof(second))) << "both blocks in one read";

    line.host_write(first, sizeof(first));
    std::vector<struct pollfd> fds;
    line.end().collect_poll(&fds);
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0);
    for (struct pollfd& entry : fds)
        entry.revents &= static_cast<short>(entry.fd == fds[0].fd ? POLLIN : 0);
    line.end().on_poll(fds, monotonic_seconds());
    EXPECT_TRUE(recorder.times.empty()) << "handed on as it was read, before its frame";
    for (int turns = 0; turns < 100 && recorder.times.empty(); ++turns)
        serve(line.end(), monotonic_seconds());
    EXPECT_EQ(recorder.times.size(), 1u);
    ::close(host);
}

// A printer that starts opens the port as the host's link does (which
// flushes the port); the end tells the firmware after the bytes of the session
// before. A retransmission's flush of the host's output is no open.
TEST(TtyEndFrames, TheFirmwareHearsOfEachOpenOfThePortAfterTheBytesWrittenBefore)
{
    TempDeviceRoot root;
    TtyLine line;
    OrderRecorder recorder;
    line.end().set_consumer(&recorder);
    auto serve_until = [&](size_t events) {
        for (int turns = 0; turns < 200 && recorder.events.size() < events; ++turns) {
            std::vector<struct pollfd> fds;
            line.end().collect_poll(&fds);
            if (::poll(fds.data(), fds.size(), 20) > 0)
                line.end().on_poll(fds, monotonic_seconds());
        }
    };
    int first = open_mcu_tty("/dev/ttyACM0", 250000);
    ASSERT_GE(first, 0);
    serve_until(1);
    const uint8_t block[] = {0x05, 0x11, 0x34, 0x12, 0x7E};
    ASSERT_EQ(::write(first, block, sizeof(block)), static_cast<ssize_t>(sizeof(block)));
    // Read, not yet handed on: its frame has not come.
    std::vector<struct pollfd> fds;
    line.end().collect_poll(&fds);
    ASSERT_GT(::poll(fds.data(), 1, 5000), 0);
    fds[1].revents = 0;
    line.end().on_poll(fds, monotonic_seconds());
    ASSERT_EQ(::tcflush(first, TCOFLUSH), 0);  // as a retransmission does
    ::close(first);

    int second = open_mcu_tty("/dev/ttyACM0", 250000);
    ASSERT_GE(second, 0);
    serve_until(3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"opened", "bytes", "opened"}));
    ::close(second);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LinkEndArrivalTest,
    ::testing::Values(LineCase{"tty", [] { return std::unique_ptr<HostLine>(new TtyLine()); }},
                      LineCase{"ring", [] { return std::unique_ptr<HostLine>(new RingLine()); }}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
