// The simulator's loop hands each client the time at which it serves it: a
// client that takes long (a control request computing samples) must not make
// the firmware after it see a time already past.
#include "sim/sim_loop.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A client with one pipe that is always readable.
class PipeClient : public PollClient {
public:
    PipeClient()
    {
        EXPECT_EQ(::pipe(fds_), 0);
        EXPECT_EQ(::write(fds_[1], "x", 1), 1);
    }
    ~PipeClient() override
    {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void collect_poll(std::vector<struct pollfd>* fds) override { fds->push_back({fds_[0], POLLIN, 0}); }
    void on_tick(double) override {}

private:
    int fds_[2] = {-1, -1};
};

class SlowClient : public PipeClient {
public:
    void on_poll(const std::vector<struct pollfd>&, double) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = monotonic_seconds();
    }
    double done = 0.0;
};

class StampClient : public PipeClient {
public:
    void on_poll(const std::vector<struct pollfd>&, double now) override
    {
        given = now;
        // One round is enough: the loop ends at its next poll.
        std::raise(SIGTERM);
    }
    double given = 0.0;
};

// A turn that held the firmware up for a second or more (here one client's;
// on a starved machine the whole process's) is told in the output: a host
// that gave up on the MCU meanwhile then has its reason in the log.
class StallingClient : public PipeClient {
public:
    void on_poll(const std::vector<struct pollfd>&, double) override
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(SIM_LOOP_HELD_UP + 0.1));
        std::raise(SIGTERM);
    }
};

// Runs the loop over the clients with the simulator's signal handlers,
// putting the test program's back afterwards.
void run_loop_once(const std::vector<PollClient*>& clients)
{
    struct sigaction saved[4] = {};
    const int signals[4] = {SIGTERM, SIGINT, SIGUSR1, SIGPIPE};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(::sigaction(signals[i], nullptr, &saved[i]), 0);
    sim_loop_install_signals();
    run_sim_loop(clients);
    for (int i = 0; i < 4; ++i)
        ::sigaction(signals[i], &saved[i], nullptr);
}

TEST(SimLoop, EachClientIsServedWithTheTimeOfItsTurn)
{
    SlowClient slow;
    StampClient stamp;
    run_loop_once({&slow, &stamp});
    ASSERT_GT(slow.done, 0.0);
    EXPECT_GE(stamp.given, slow.done) << "served with a time from before the slow client's turn";
}

// The line also says how much of the turn the loop was ready to run but had
// no processor: a client that sleeps holds it up without any such wait.
TEST(SimLoop, ATurnOfASecondOrMoreIsReportedWithItsWaitForAProcessor)
{
    StallingClient stalling;
    testing::internal::CaptureStdout();
    run_loop_once({&stalling});
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string line = "mcu-sim: held up for ";
    const size_t at = output.find(line);
    ASSERT_NE(at, std::string::npos) << output;
    const double held = std::stod(output.substr(at + line.size()));
    EXPECT_GE(held, SIM_LOOP_HELD_UP) << output;
    const std::string waiting = " s (";
    const size_t open = output.find(waiting, at);
    ASSERT_NE(open, std::string::npos) << output;
    EXPECT_NE(output.find(" s of it waiting for a processor), the firmware answered nothing meanwhile", open),
              std::string::npos)
        << output;
    EXPECT_LE(std::stod(output.substr(open + waiting.size())), held - SIM_LOOP_HELD_UP) << output;
}

} // namespace
