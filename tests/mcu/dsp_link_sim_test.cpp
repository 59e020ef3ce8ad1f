// The shared-memory link against the firmware simulator process: the ready
// handshake, and 10 kB each way through the rings with doorbells.
#include "mcu/ring/dsp_ring.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/transport.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <poll.h>

namespace {

// Each test runs against one process-wide ring state reached through dsp_ring_state(), so the
// buffer is released both before and after it. TearDown also puts ready_timeout back to 10
// seconds, because one test lowers it to 0.2 and the value would otherwise carry over into the
// next.
class DspLinkSimTest : public ::testing::Test {
protected:
    void SetUp() override { release_dsp_kbuf(); }
    void TearDown() override
    {
        release_dsp_kbuf();
        dsp_ring_state().ready_timeout = 10.0;
    }

    std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args)
    {
        // The simulator gets the host path of the same root the test uses, so both processes meet
        // at the same device files. The caller's arguments follow it.
        std::vector<std::string> all{"--root", root_.host_path()};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<SimProcess>(MCU_SIM_PATH, all);
    }

    TempDeviceRoot root_;
};

// Pieces the host sends: they never hold 0x7E except as their last byte, and
// never start with 0 or 'Z', so each is a whole chunk.
std::vector<std::vector<uint8_t>> make_pieces(size_t total, size_t piece)
{
    std::vector<std::vector<uint8_t>> pieces;
    uint32_t seed = 12345;
    // Every piece has full length, so a total that is not a multiple of the piece size is rounded
    // up: 300 bytes in pieces of 256 would give 512. The piece size must not be zero.
    for (size_t done = 0; done < total; done += piece) {
        std::vector<uint8_t> bytes(piece);
        for (size_t i = 0; i + 1 < piece; ++i) {
            // A fixed seed gives the same bytes on each run, so a failure can be repeated.
            seed = seed * 1103515245 + 12345;
            uint8_t byte = static_cast<uint8_t>(1 + (seed >> 16) % 0x7C);  // 1 .. 0x7C
            bytes[i] = byte == 'Z' ? 'Y' : byte;
        }
        bytes[piece - 1] = 0x7E;
        pieces.push_back(bytes);
    }
    return pieces;
}

TEST_F(DspLinkSimTest, SetUpCompletesTheReadyHandshake)
{
    auto sim = start_sim({"--echo"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    TransportDescriptor* transport = select_dsp_transport();
    ASSERT_EQ(transport->init(transport), 0);
    EXPECT_EQ(transport->kind, 'm');
    EXPECT_EQ(transport->rx_window, 192);
    EXPECT_DOUBLE_EQ(transport->clock_freq, 200000000.0);
    const DspRingState& ring = dsp_ring_state();
    EXPECT_EQ(ring.dsp_words[2], 1u);
    // 12 is the first data position of a ring page, so both mirrored indices stand at the start of
    // an empty ring.
    EXPECT_EQ(ring.index_mirror[2], 12);
    EXPECT_EQ(ring.index_mirror[3], 12);
    EXPECT_TRUE(sim->wait_for_output("ring: ready", 5.0));
    EXPECT_GE(open_msgbox(), 0);
}

TEST_F(DspLinkSimTest, TenKilobytesGoEachWayIntactWithoutBlocking)
{
    auto sim = start_sim({"--echo"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    TransportDescriptor* transport = select_dsp_transport();
    ASSERT_EQ(transport->init(transport), 0);
    int endpoint = open_msgbox();
    ASSERT_GE(endpoint, 0);

    std::vector<std::vector<uint8_t>> pieces = make_pieces(10240, 256);
    std::vector<uint8_t> sent;
    std::vector<uint8_t> received;
    size_t next = 0;
    int rounds = 0;
    // The round limit ends the test if the echo stalls: with 20 ms per idle poll, 5000 rounds take
    // about 100 seconds.
    while (received.size() < 10240 && rounds++ < 5000) {
        // Write only what fits, so the host never waits for room.
        while (next < pieces.size() && dsp_ring_write_room() >= pieces[next].size()) {
            int index = dsp_ring_write(pieces[next].data(), static_cast<uint32_t>(pieces[next].size()));
            ASSERT_GT(index, 0) << dsp_ring_error();
            msgbox_send_indices(1, static_cast<uint16_t>(index));
            // The test calls dsp_ring_write directly and so counts the outgoing bytes itself. It
            // never touches bytes_in, which has to be counted on the read path.
            transport->bytes_out += pieces[next].size();
            sent.insert(sent.end(), pieces[next].begin(), pieces[next].end());
            ++next;
        }
        struct pollfd poll_fd = {endpoint, POLLIN | POLLHUP, 0};
        if (::poll(&poll_fd, 1, 20) <= 0)
            continue;
        int moved = msgbox_poll_indices(1);
        ASSERT_GE(moved, 0) << dsp_ring_error();
        // The doorbell's result only opens the loop. After the first pass it is cleared, and the
        // unread check alone decides whether to read again, so bytes that arrive during the
        // reading are taken too.
        while (moved > 0 || dsp_ring_has_unread()) {
            moved = 0;
            uint8_t buffer[4096];
            uint32_t discarded = 0;
            int count = dsp_transport_read(buffer, sizeof(buffer), &discarded);
            ASSERT_GE(count, 0) << dsp_ring_error();
            ASSERT_EQ(discarded, 0u);
            received.insert(received.end(), buffer, buffer + count);
            // Tell the DSP how far the host has read.
            msgbox_send_indices(1, static_cast<uint16_t>(dsp_ring_state().wr_index));
        }
    }
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(transport->bytes_in, 10240u);
    EXPECT_EQ(transport->bytes_out, 10240u);
}

TEST_F(DspLinkSimTest, SetUpFailsWhenTheDspNeverReportsReady)
{
    // The devices are there but nothing plays the DSP.
    root_.write_file("/dev/kbuf-mgr-0", "");
    // The zero-filled pages never show a ready state, so init runs into the shortened timeout
    // instead of failing on a missing device.
    root_.write_file("/dev/dsp_debug", std::string(3 * 4096, '\0'));
    dsp_ring_state().ready_timeout = 0.2;
    TransportDescriptor* transport = select_dsp_transport();
    EXPECT_EQ(transport->init(transport), -1);
    EXPECT_NE(std::string(dsp_ring_error()).find("did not report ready"), std::string::npos);
}

TEST_F(DspLinkSimTest, SetUpFailsWithoutTheDevices)
{
    TransportDescriptor* transport = select_dsp_transport();
    EXPECT_EQ(transport->init(transport), -1);
    // With this file in place the second init gets past the missing pages and has to fail on the
    // buffer manager instead.
    root_.write_file("/dev/dsp_debug", std::string(3 * 4096, '\0'));
    EXPECT_EQ(transport->init(transport), -1) << "no buffer manager";
    EXPECT_EQ(open_msgbox(), -1) << "no doorbell endpoint";
}

}  // namespace
