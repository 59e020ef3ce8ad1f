/*
 * Checks that a deadline computed from a given time and a number of milliseconds is normalised,
 * and that waiting and trying to lock report timeout, wake-up and a busy lock through their
 * results.
 */
#include "platform/qm_easy_cond.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(Deadline, CarriesNanosecondsIntoSeconds)
{
    struct Case {
        time_t now_s;
        long now_ns;
        uint64_t ms;
        time_t want_s;
        long want_ns;
    };
    // tv_nsec must stay below one second. In the third case 999999999 + 999000000 = 1998999999 ns,
    // which becomes one more second and 998999999 ns.
    const Case cases[] = {
        {100, 400000000L, 600, 101, 0},          // lands exactly on the next whole second
        {100, 0, 1500, 101, 500000000L},         // 1 s and 500 ms later
        {100, 999999999L, 999, 101, 998999999L},  // largest carry
        {7, 5, 0, 7, 5},
        {0, 0, 86400000ULL * 30, 2592000, 0},
    };
    for (const Case& c : cases) {
        struct timespec now = {c.now_s, c.now_ns};
        struct timespec deadline;
        EXPECT_EQ(qm_time_deadline_from(&deadline, &now, c.ms), &deadline);
        EXPECT_EQ(deadline.tv_sec, c.want_s) << c.ms;
        EXPECT_EQ(deadline.tv_nsec, c.want_ns) << c.ms;
    }
}

TEST(EasyCond, TimedWaitReportsTimeoutAndWakesOnSignal)
{
    qm_easy_cond_t* cond = nullptr;
    ASSERT_EQ(qm_easy_cond_create(&cond), 0);
    struct timespec deadline;
    qm_easy_cond_lock(cond);
    EXPECT_EQ(qm_easy_cond_timedwait(cond, qm_time_deadline_ms(&deadline, 20)), ETIMEDOUT);
    EXPECT_EQ(ETIMEDOUT, 110);

    bool flag = false;
    std::thread signaller([&] {
        qm_easy_cond_lock(cond);
        flag = true;
        qm_easy_cond_unlock(cond);
        qm_easy_cond_signal(cond);
    });
    qm_time_deadline_ms(&deadline, 10000);  // a failure guard only
    // A condition wait may also wake without a signal, so the flag decides. It changes only under
    // the lock, which the wait gives up, so the change cannot slip in between test and wait.
    while (!flag)
        ASSERT_EQ(qm_easy_cond_timedwait(cond, &deadline), 0);
    qm_easy_cond_unlock(cond);
    signaller.join();
    qm_easy_cond_destroy(&cond);
    EXPECT_EQ(cond, nullptr);
}

TEST(EasyCond, TrylockReportsBusy)
{
    qm_easy_cond_t* cond = nullptr;
    ASSERT_EQ(qm_easy_cond_create(&cond), 0);
    qm_easy_cond_lock(cond);
    int result = -1;
    // Tried from a second thread, because this one already holds the lock. The join makes the
    // result ready to read.
    std::thread([&] { result = qm_easy_cond_trylock(cond); }).join();
    EXPECT_EQ(result, EBUSY);
    qm_easy_cond_unlock(cond);
    EXPECT_EQ(qm_easy_cond_trylock(cond), 0);
    qm_easy_cond_unlock(cond);
    qm_easy_cond_destroy(&cond);
}
