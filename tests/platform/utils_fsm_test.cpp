/*
 * Tests a flat state machine whose states are plain functions, by tracing the events each function
 * receives. Machine owns a qm_sm_t with room for four events, and a Trace that travels as its user
 * data; the state functions record there, and state_a also reads from it when to request state_b.
 * Tests post events or request transitions, run one step and compare the calls of that step. A
 * transition is just a request: exit and entry follow at the start of the next step, before its
 * event or idle.
 */
#include "platform/utils_fsm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the states saw, one text per call: "<state>:<event>[:<data>]".
struct Trace {
    std::vector<std::string> calls;
    // What a state does on a given event, set by each test.
    int transition_on = 1000;         // event id on which state A requests B
    bool a_entry_requests_b = false;  // A's entry requests B with data
};

// Declared ahead because state_a names it as the target of its requests.
int state_b(qm_sm_t* sm, int32_t event, void* data, int32_t size);

std::string name_of(int32_t event)
{
    switch (event) {
    case QM_SM_EVENT_ID_IDLE:
        return "idle";
    case QM_SM_EVENT_ID_ENTRY:
        return "entry";
    case QM_SM_EVENT_ID_EXIT:
        return "exit";
    default:
        return std::to_string(event);
    }
}

void note(qm_sm_t* sm, const char* state, int32_t event, void* data, int32_t size)
{
    Trace* trace = static_cast<Trace*>(qm_sm_get_user_data(sm));
    std::string call = std::string(state) + ":" + name_of(event);
    // Null data adds nothing, not even the colon, so "A:entry" and "A:entry:init" tell the two
    // cases apart.
    if (data != nullptr)
        call += ":" + std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    trace->calls.push_back(call);
}

int state_a(qm_sm_t* sm, int32_t event, void* data, int32_t size)
{
    note(sm, "A", event, data, size);
    Trace* trace = static_cast<Trace*>(qm_sm_get_user_data(sm));
    if (event == QM_SM_EVENT_ID_ENTRY && trace->a_entry_requests_b) {
        // The request's data is built here and gone when entry returns: the
        // machine must keep its own copy, apart from the data entry was given.
        std::string request = "from-entry";
        qm_sm_transition(sm, state_b, request.data(), static_cast<int32_t>(request.size()));
    }
    if (event == trace->transition_on) {
        std::string request = "from-event";
        qm_sm_transition(sm, state_b, request.data(), static_cast<int32_t>(request.size()));
    }
    return 0;
}

int state_b(qm_sm_t* sm, int32_t event, void* data, int32_t size)
{
    note(sm, "B", event, data, size);
    return 0;
}

// The state machine keeps the address of trace, so a Machine must stay where it was built. A copy
// would also share sm and destroy it twice.
struct Machine {
    Trace trace;
    qm_sm_t* sm = nullptr;
    explicit Machine(const char* init_data = "init")
    {
        EXPECT_EQ(qm_sm_create(&sm, state_a, init_data, init_data ? static_cast<int32_t>(std::string(init_data).size()) : 0,
                               4, &trace),
                  0);
    }
    ~Machine()
    {
        // A test may destroy the machine itself; qm_sm_destroy takes the pointer's address and
        // sets it to null, which is checked here.
        if (sm != nullptr)
            qm_sm_destroy(&sm);
    }
    // Clears the trace, makes one step and returns a copy of the calls, so the result covers that
    // step alone.
    std::vector<std::string> run()
    {
        trace.calls.clear();
        qm_sm_run(sm);
        return trace.calls;
    }
    void post(int32_t id, const char* data = nullptr)
    {
        ASSERT_EQ(qm_sm_post_event(sm, id, data, data ? static_cast<int32_t>(std::string(data).size()) : 0), 0);
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST(QmSm, FirstStepEntersWithTheInitialDataThenIdleOrAnEvent)
{
    {
        Machine m;
        // Before the first step there is no current state; state_a has been named but not entered.
        EXPECT_EQ(qm_sm_get_state(m.sm), nullptr);
        EXPECT_EQ(m.run(), (Calls{"A:entry:init", "A:idle"}));
        EXPECT_EQ(qm_sm_get_state(m.sm), state_a);
        EXPECT_EQ(qm_sm_get_prev_state(m.sm), nullptr);
        EXPECT_EQ(m.run(), (Calls{"A:idle"}));
    }
    {
        Machine m(nullptr);
        m.post(7, "x");
        // An event posted before the first step is delivered in that step, right after entry, and
        // takes the place of idle.
        EXPECT_EQ(m.run(), (Calls{"A:entry", "A:7:x"}));
    }
}

TEST(QmSm, OneEventPerStepInPostingOrder)
{
    Machine m;
    m.run();
    m.post(1, "first");
    m.post(2);
    // Two of the four places are taken. Each step frees one, and an idle step takes none.
    EXPECT_EQ(qm_sm_event_queue_free(m.sm), 2u);
    EXPECT_EQ(m.run(), (Calls{"A:1:first"}));
    EXPECT_EQ(m.run(), (Calls{"A:2"}));
    EXPECT_EQ(m.run(), (Calls{"A:idle"}));
    EXPECT_EQ(qm_sm_event_queue_free(m.sm), 4u);
}

TEST(QmSm, TransitionFromAnEventHappensOnTheNextStep)
{
    Machine m;
    m.trace.transition_on = 5;
    m.run();
    m.post(5);
    m.post(6);
    EXPECT_EQ(m.run(), (Calls{"A:5"}));
    EXPECT_EQ(qm_sm_get_state(m.sm), state_a);
    // Event 6 was posted while A was current but is delivered to B, because the pending transition
    // is carried out before the next event is taken.
    EXPECT_EQ(m.run(), (Calls{"A:exit", "B:entry:from-event", "B:6"}));
    EXPECT_EQ(qm_sm_get_state(m.sm), state_b);
    EXPECT_EQ(qm_sm_get_prev_state(m.sm), state_a);
}

TEST(QmSm, TransitionWithDataRequestedFromEntryKeepsItsData)
{
    Machine m;
    m.trace.a_entry_requests_b = true;
    // Although A requests B during its entry, it still gets the idle of this step; the exit comes
    // with the next one.
    EXPECT_EQ(m.run(), (Calls{"A:entry:init", "A:idle"}));
    EXPECT_EQ(m.run(), (Calls{"A:exit", "B:entry:from-entry", "B:idle"}));
    EXPECT_EQ(m.run(), (Calls{"B:idle"}));
}

TEST(QmSm, ALaterRequestReplacesTheFirstAndItsData)
{
    Machine m;
    m.run();
    // Requested from outside a state function and replaced before any step, so neither a second
    // entry of A nor "first" shows up in the trace.
    ASSERT_EQ(qm_sm_transition(m.sm, state_a, "first", 5), 0);
    ASSERT_EQ(qm_sm_transition(m.sm, state_b, "second", 6), 0);
    EXPECT_EQ(m.run(), (Calls{"A:exit", "B:entry:second", "B:idle"}));
}

TEST(QmSm, DestroyFreesQueuedEventsAndPendingData)
{
    // The leak checker of the sanitizer build finds anything left behind.
    Machine m;
    m.post(1, "queued one");
    m.post(2, "queued two");
    ASSERT_EQ(qm_sm_transition(m.sm, state_b, "pending", 7), 0);
    qm_sm_destroy(&m.sm);
    EXPECT_EQ(m.sm, nullptr);
}

TEST(QmSm, UserData)
{
    Machine m;
    int other = 0;
    // Setting returns the pointer that was set before.
    EXPECT_EQ(qm_sm_set_user_data(m.sm, &other), &m.trace);
    EXPECT_EQ(qm_sm_get_user_data(m.sm), &other);
    // Put back because the state functions cast the user data to Trace; from here on, destruction
    // included, they must not meet the int.
    qm_sm_set_user_data(m.sm, &m.trace);
}

// Each statement runs in a child process that must die, and the given text must match what it
// wrote to standard error, here the failed condition.
TEST(QmSmDeathTest, NullArgumentsAreFatal)
{
    qm_sm_t* sm = nullptr;
    EXPECT_DEATH(qm_sm_create(&sm, nullptr, nullptr, 0, 4, nullptr), "init_state != NULL");
    EXPECT_DEATH(qm_sm_create(&sm, state_a, nullptr, 0, 0, nullptr), "event_queue_length != 0");
    EXPECT_DEATH(qm_sm_run(nullptr), "sm != NULL");
}
