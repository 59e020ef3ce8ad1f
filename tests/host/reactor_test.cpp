/*
 * Drives a reactor by hand and checks when its timers, queued callbacks and descriptor handlers
 * run. The tests pass made-up event times to run_due_timers, yield_until and poll_fds, so what is
 * due follows from the numbers in each test rather than from real waiting. Most callbacks append
 * to the fixture's calls log, and the order and times in that log, together with next_waketime and
 * timer_count, show what a pass did. Several tests call back into the reactor from inside a
 * running callback, where the order of steps matters most.
 */
#include "host/reactor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ReactorTest : ::testing::Test {
    Reactor reactor;
    std::vector<std::string> calls;

    // With the default next the timer runs once and then sleeps; passing NOW makes it due again on
    // each later pass. The log entry cuts the event time to a whole number, so tests use whole
    // times.
    ReactorTimer* add(const std::string& name, double waketime, double next = Reactor::NEVER)
    {
        return reactor.add_timer(
            [this, name, next](double eventtime) {
                calls.push_back(name + "@" + std::to_string(static_cast<int>(eventtime)));
                return next;
            },
            name, waketime);
    }
};

} // namespace

TEST_F(ReactorTest, DueTimersRunInOrderAddedWithOneEventTime)
{
    // The wake times 5, 1 and NOW are out of order on purpose: sorting by time would not log A
    // first.
    add("A", 5);
    add("B", 1);
    add("C", Reactor::NOW);
    add("later", 100);
    EXPECT_EQ(reactor.run_due_timers(true, 10), 0.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A@10", "B@10", "C@10"}));
    // The three timers that ran returned NEVER, so only the one at 100 is left to decide the next
    // wake time.
    EXPECT_EQ(reactor.next_waketime(), 100);
}

TEST_F(ReactorTest, TimerReturningNeverSleepsUntilSet)
{
    ReactorTimer* timer = add("once", Reactor::NOW);
    reactor.run_due_timers(true, 1);
    reactor.run_due_timers(true, 2);
    EXPECT_EQ(calls.size(), 1u);
    reactor.set_timer(timer, Reactor::NOW);
    reactor.run_due_timers(true, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"once@1", "once@3"}));
}

TEST_F(ReactorTest, ReturnValueReplacesSetTimerOfTheCallbackItself)
{
    ReactorTimer* timer = nullptr;
    // The callback captures timer by reference because the pointer is only assigned once add_timer
    // returns, which is before the first pass runs it.
    timer = reactor.add_timer(
        [&](double) {
            // This asks for another run, but the NEVER returned below is stored afterwards and
            // wins, so the pass at 2 runs nothing.
            reactor.set_timer(timer, Reactor::NOW);
            calls.push_back("ran");
            return Reactor::NEVER;
        },
        "self", Reactor::NOW);
    reactor.run_due_timers(true, 1);
    reactor.run_due_timers(true, 2);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ReactorTest, BlockingCallReturnsTheClampedWait)
{
    add("far", 105);
    // The timer is 105 - 100 = 5 away, and the wait is cut to the upper limit of 1. With true as
    // first argument the same state gives 0, no wait at all.
    EXPECT_EQ(reactor.run_due_timers(false, 100), 1.0);
    EXPECT_EQ(reactor.run_due_timers(true, 100), 0.0);
    Reactor near;
    near.add_timer([](double) { return Reactor::NEVER; }, "near", 100.0002);
    // Only 0.0002 remains, which is raised to the lower limit of 0.001.
    EXPECT_DOUBLE_EQ(near.run_due_timers(false, 100), 0.001);
    // A new reactor again, since "near" would otherwise be the earliest timer and decide the wait.
    // Here 0.25 lies between the limits and comes back unchanged.
    Reactor mid;
    mid.add_timer([](double) { return Reactor::NEVER; }, "mid", 100.25);
    EXPECT_NEAR(mid.run_due_timers(false, 100), 0.25, 1e-9);
}

TEST_F(ReactorTest, RemovingTimers)
{
    ReactorTimer* self = nullptr;
    ReactorTimer* victim = nullptr;
    self = reactor.add_timer(
        [&](double) {
            calls.push_back("self");
            // remove_timer takes the address of the pointer and sets it to null, so the holder
            // keeps no stale timer.
            reactor.remove_timer(&self);
            reactor.remove_timer(&victim);
            // Asking to run again has no effect once the timer is removed: "self" is logged a
            // single time.
            return Reactor::NOW;
        },
        "self", Reactor::NOW);
    // It is due in the same walk but comes after "self", so it is removed before its turn and logs
    // nothing.
    victim = add("victim", Reactor::NOW, Reactor::NOW);
    size_t before = reactor.timer_count();
    reactor.run_due_timers(true, 1);
    reactor.set_timer(add("other", Reactor::NOW), Reactor::NOW);
    reactor.run_due_timers(true, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "other@2"}));
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(victim, nullptr);
    // Both removed timers left the list (the self-removed one at once, the
    // other one when its walk ended); "other" was added.
    EXPECT_EQ(reactor.timer_count(), before - 2 + 1);
    ReactorTimer* none = nullptr;
    // Both a null timer and a null address must be accepted quietly.
    reactor.remove_timer(&none);
    reactor.remove_timer(nullptr);
}

TEST_F(ReactorTest, TimersRemovedFromOutsideTheirCallbackDoNotPileUp)
{
    // A module that replaces its timer again and again (outside any walk, or
    // from another timer's callback) leaves no dead entries behind.
    ReactorTimer* kept = add("kept", Reactor::NOW, Reactor::NOW);
    const size_t base = reactor.timer_count();
    for (int round = 0; round < 100; ++round) {
        ReactorTimer* outside = add("outside", Reactor::NEVER);
        reactor.remove_timer(&outside);
        ReactorTimer* inside = add("inside", Reactor::NEVER);
        ReactorTimer* remover = reactor.add_timer(
            [&](double) {
                reactor.remove_timer(&inside);
                return Reactor::NEVER;
            },
            "remover", Reactor::NOW);
        reactor.run_due_timers(true, round);
        EXPECT_EQ(inside, nullptr);
        // The remover has run and sleeps, but it still holds an entry until it is removed, and the
        // count below would be one too high.
        reactor.remove_timer(&remover);
        EXPECT_EQ(reactor.timer_count(), base) << "round " << round;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "kept@99"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "inside@99"), 0);
    reactor.remove_timer(&kept);
    EXPECT_EQ(reactor.timer_count(), base - 1);
}

TEST_F(ReactorTest, TimersAddedDuringAWalkRunInTheSameWalk)
{
    reactor.add_timer(
        [&](double) {
            add("child", Reactor::NOW);
            return Reactor::NEVER;
        },
        "parent", Reactor::NOW);
    reactor.run_due_timers(true, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"child@7"}));
}

TEST_F(ReactorTest, YieldUntilRunsEverythingDueByThatTime)
{
    add("soon", 11);
    add("late", 13);
    // "soon" was due at 11 but logs 12, the time yielded to; "late" at 13 stays asleep.
    double now = reactor.yield_until(12);
    EXPECT_GT(now, 0.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"soon@12"}));
}

TEST_F(ReactorTest, APendingStopHoldsBackEveryTimerUntilItClears)
{
    bool stop = true;
    reactor.set_stop_query([&stop] { return stop; });
    add("due", 11);
    EXPECT_GT(reactor.yield_until(12), 0.0);
    reactor.run_due_timers(true, 12);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(reactor.next_waketime(), 11.0);  // still known, so the next pass looks
    stop = false;
    reactor.yield_until(12);
    EXPECT_EQ(calls, (std::vector<std::string>{"due@12"}));
}

TEST_F(ReactorTest, AStopAskedForDuringAWalkEndsItBeforeTheNextTimer)
{
    bool stop = false;
    reactor.set_stop_query([&stop] { return stop; });
    reactor.add_timer(
        [&](double eventtime) {
            calls.push_back("command@" + std::to_string(static_cast<int>(eventtime)));
            stop = true;  // another thread asks for the stop while the command runs
            // The stop is already set, so this nested wait must return without running "next
            // line", although that has been due since 1.
            reactor.yield_until(eventtime);  // the command's wait runs nothing more
            return Reactor::NEVER;
        },
        "command", Reactor::NOW);
    add("next line", 1);
    reactor.run_due_timers(true, 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"command@5"}));
    EXPECT_EQ(reactor.next_waketime(), 1.0);
    stop = false;
    reactor.run_due_timers(true, 6);
    EXPECT_EQ(calls, (std::vector<std::string>{"command@5", "next line@6"}));
}

TEST_F(ReactorTest, NestedWalkSkipsTheRunningTimer)
{
    int outer_runs = 0;
    reactor.add_timer(
        [&](double) {
            ++outer_runs;
            // At time 1 "inner" is not due. The nested walk at 50 runs it, and must pass over
            // "outer", whose callback has not returned yet.
            reactor.yield_until(50);
            return Reactor::NEVER;
        },
        "outer", Reactor::NOW);
    add("inner", 20);
    reactor.run_due_timers(true, 1);
    EXPECT_EQ(outer_runs, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"inner@50"}));
}

TEST_F(ReactorTest, ExceptionEndsTheWalkAndReachesTheCaller)
{
    reactor.add_timer([](double) -> double { throw std::runtime_error("boom"); }, "bad", Reactor::NOW);
    add("after", Reactor::NOW);
    EXPECT_THROW(reactor.run_due_timers(true, 1), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    reactor.add_timer(std::function<double(double)>(), "empty", Reactor::NOW);
    // "bad" was added first, so if it were still due this pass would throw runtime_error. It gets
    // as far as "after" and then fails on the empty function.
    EXPECT_THROW(reactor.run_due_timers(true, 2), std::bad_function_call);
    EXPECT_EQ(calls, (std::vector<std::string>{"after@2"}));
}

TEST_F(ReactorTest, QueuedCallbackRunsOnceOnTheNextPass)
{
    int runs = 0;
    double seen = -1;
    reactor.queue_callback([&](double eventtime) {
        ++runs;
        seen = eventtime;
    });
    size_t with_callback = reactor.timer_count();
    reactor.run_due_timers(true, 4);
    reactor.run_due_timers(true, 5);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, 4);
    // A queued callback takes up a timer entry while it waits and gives it back after its run.
    EXPECT_EQ(reactor.timer_count(), with_callback - 1);
}

TEST(ReactorMutexTest, LockNeverWaits)
{
    Reactor reactor;
    ReactorMutex mutex = reactor.mutex();
    EXPECT_FALSE(mutex.test());
    mutex.lock();
    mutex.lock();
    // One unlock clears the state even after two locks, so locks are not counted.
    EXPECT_TRUE(mutex.test());
    mutex.unlock();
    EXPECT_FALSE(mutex.test());
    EXPECT_TRUE(reactor.mutex(true).test());
}

TEST(ReactorFd, HandlersAreKeptAndRemoved)
{
    Reactor reactor;
    ReactorFdHandler* handler = reactor.add_fd(3, [](double) {});
    EXPECT_EQ(handler->fd, 3);
    reactor.remove_fd(handler);
}

TEST_F(ReactorTest, ReadyDescriptorsRunTheirHandlersWithTheEventTime)
{
    int first[2], second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    ReactorFdHandler* first_handler = nullptr;
    ReactorFdHandler* second_handler = nullptr;
    // The first handler removes itself and the second one in its own call.
    first_handler = reactor.add_fd(first[0], [&](double eventtime) {
        calls.push_back("first " + std::to_string(static_cast<int>(eventtime)));
        reactor.remove_fd(first_handler);
        reactor.remove_fd(second_handler);
    });
    second_handler = reactor.add_fd(second[0], [&](double) { calls.push_back("second"); });

    reactor.poll_fds(7.0);  // nothing readable yet: nothing runs, nothing waits
    EXPECT_TRUE(calls.empty());
    // Both pipes are readable before the poll, so "second" is silent only because the first
    // handler removed it in the same pass.
    ASSERT_EQ(::write(second[1], "x", 1), 1);
    ASSERT_EQ(::write(first[1], "x", 1), 1);
    reactor.poll_fds(8.0);
    EXPECT_EQ(calls, std::vector<std::string>{"first 8"});
    // The bytes were not read, so both descriptors are still ready; nothing runs because no
    // handler is left.
    reactor.poll_fds(9.0);
    EXPECT_EQ(calls.size(), 1u);

    // A peer that hung up counts as ready (its reader sees the end).
    int third[2];
    ASSERT_EQ(::pipe(third), 0);
    int hung_up = 0;
    ReactorFdHandler* third_handler = reactor.add_fd(third[0], [&](double) { ++hung_up; });
    ::close(third[1]);
    reactor.poll_fds(10.0);
    EXPECT_EQ(hung_up, 1);
    reactor.remove_fd(third_handler);
    for (int fd : {first[0], first[1], second[0], second[1], third[0]})
        ::close(fd);
}
