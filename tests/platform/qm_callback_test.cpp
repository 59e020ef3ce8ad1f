/*
 * Checks the order in which a callback list calls its observers, which entries an unregister
 * removes, and what destroy and null arguments do. The observers are plain functions, so they
 * reach the running test's vector through a file-level pointer that the fixture sets and clears.
 * The fixture's notify() sends one event and returns the calls it caused as strings.
 */
#include "platform/qm_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>* callback_calls = nullptr;

void observer_a(void* event, void* user)
{
    // Event 3 with user u1 gives "a:3:u1". A null user is spelled out because a string cannot be
    // built from a null char pointer.
    callback_calls->push_back("a:" + std::to_string(*static_cast<int*>(event)) + ":" +
                     (user == nullptr ? "null" : static_cast<const char*>(user)));
}

void observer_b(void* event, void* user)
{
    callback_calls->push_back("b:" + std::to_string(*static_cast<int*>(event)) + ":" +
                     (user == nullptr ? "null" : static_cast<const char*>(user)));
}

struct CallbackTest : ::testing::Test {
    qm_callback_t* cb = nullptr;
    std::vector<std::string> seen;
    char u1[3] = "u1";
    char u2[3] = "u2";

    CallbackTest()
    {
        callback_calls = &seen;
        EXPECT_EQ(qm_callback_create(&cb), 0);
    }
    ~CallbackTest() override
    {
        qm_callback_destroy(&cb);
        callback_calls = nullptr;
    }

    std::vector<std::string> notify(int event)
    {
        seen.clear();
        EXPECT_EQ(qm_callback_notify(cb, &event), 0);
        return seen;
    }
};

} // namespace

TEST_F(CallbackTest, NotifiesInRegistrationOrderIncludingRepeats)
{
    qm_callback_register(cb, observer_b, u1);
    qm_callback_register(cb, observer_a, nullptr);
    qm_callback_register(cb, observer_b, u1);
    EXPECT_EQ(notify(3), (std::vector<std::string>{"b:3:u1", "a:3:null", "b:3:u1"}));
}

TEST_F(CallbackTest, UnregisterMatchesUserOrNullUser)
{
    // Unregistering with a null user removes only that function's null-user entries.
    qm_callback_register(cb, observer_a, nullptr);
    qm_callback_register(cb, observer_a, u1);
    qm_callback_register(cb, observer_b, nullptr);
    qm_callback_unregister(cb, observer_a, nullptr);
    EXPECT_EQ(notify(1), (std::vector<std::string>{"a:1:u1", "b:1:null"}));

    // With a user it removes that function's entries with that user or a null user.
    qm_callback_register(cb, observer_a, nullptr);
    // The entries are now a:u1, b:null, a:null, a:u2. Unregistering a with u1 drops the first and
    // third.
    qm_callback_register(cb, observer_a, u2);
    qm_callback_unregister(cb, observer_a, u1);
    EXPECT_EQ(notify(2), (std::vector<std::string>{"b:2:null", "a:2:u2"}));
}

TEST_F(CallbackTest, DestroyClearsTheHandle)
{
    qm_callback_register(cb, observer_a, u1);
    qm_callback_destroy(&cb);
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(qm_callback_create(&cb), 0);
}

TEST(CallbackDeathTest, NullFunctionAborts)
{
    // This style runs the test program afresh for each death check instead of continuing in a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qm_callback_t* cb = nullptr;
    qm_callback_create(&cb);
    EXPECT_DEATH(qm_callback_register(cb, nullptr, nullptr), "function != NULL");
    EXPECT_DEATH(qm_callback_notify(nullptr, nullptr), "cb != NULL");
    qm_callback_destroy(&cb);
}
