/*
 * Tests a hierarchical state machine by recording handler calls as text and comparing whole
 * sequences. The EhsmTest fixture owns the machine, three states and the record; its handlers find
 * the fixture through the machine's user_data and write through two file-level pointers that live
 * as long as the fixture. A typical test creates the machine, posts events, steps it with
 * utils_ehsm_run and takes the record. The tests outside the fixture check the return codes and
 * the printed condition for arguments that are refused.
 */
#include "platform/utils_ehsm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every handler call as "state:id" (and ":data" when the event carries text).
std::vector<std::string>* ehsm_calls = nullptr;
// States whose handler passes every user event on to its parent.
std::vector<const utils_ehsm_state_t*>* passing = nullptr;

// Returns null for ids other than the four built-in ones, and describe then prints the number, as
// in "B:5".
const char* id_name(int32_t id)
{
    switch (id) {
    case UTILS_EHSM_EVENT_ENTRY:
        return "entry";
    case UTILS_EHSM_EVENT_EXIT:
        return "exit";
    case UTILS_EHSM_EVENT_INIT:
        return "init";
    case UTILS_EHSM_EVENT_IDLE:
        return "idle";
    default:
        return nullptr;
    }
}

std::string describe(const char* who, const utils_ehsm_event_t* event)
{
    const char* name = id_name(event->id);
    std::string text = std::string(who) + ":" + (name != nullptr ? name : std::to_string(event->id));
    // The length comes from the event's size, so the text needs no terminating null: posting
    // "four" with size 4 gives "B:4:four".
    if (event->data != nullptr)
        text += ":" + std::string(static_cast<const char*>(event->data), static_cast<size_t>(event->size));
    return text;
}

// For tests without the fixture: there ehsm_calls is null, so a recording handler would crash.
int quiet_handler(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* /*event*/)
{
    return 0;
}

struct EhsmTest : ::testing::Test {
    std::vector<std::string> seen;
    std::vector<const utils_ehsm_state_t*> passers;
    utils_ehsm_t machine{};
    // root > A > A1, root > B
    utils_ehsm_state_t a{}, a1{}, b{};

    // Records the call, then returns 1 to pass the event on to the parent state or 0 to end it
    // here. Ids below UTILS_EHSM_EVENT_USER end here even when the state is listed in passing.
    static int handler(utils_ehsm_t* /*ehsm*/, utils_ehsm_event_t* event, const utils_ehsm_state_t* self)
    {
        ehsm_calls->push_back(describe(self->name, event));
        for (const auto* state : *passing)
            if (state == self && event->id >= UTILS_EHSM_EVENT_USER)
                return 1;
        return 0;
    }
    // The callback receives the machine but not the state it is called for, so each state has a
    // thin function that supplies it. The cast relies on create() having passed this as user_data.
    static int handle_a(utils_ehsm_t* m, utils_ehsm_event_t* e) { return handler(m, e, static_cast<EhsmTest*>(m->user_data)->self_a()); }
    static int handle_a1(utils_ehsm_t* m, utils_ehsm_event_t* e) { return handler(m, e, static_cast<EhsmTest*>(m->user_data)->self_a1()); }
    static int handle_b(utils_ehsm_t* m, utils_ehsm_event_t* e) { return handler(m, e, static_cast<EhsmTest*>(m->user_data)->self_b()); }
    static void unhandled(utils_ehsm_t* /*m*/, utils_ehsm_event_t* e) { ehsm_calls->push_back(describe("unhandled", e)); }

    const utils_ehsm_state_t* self_a() const { return &a; }
    const utils_ehsm_state_t* self_a1() const { return &a1; }
    const utils_ehsm_state_t* self_b() const { return &b; }

    EhsmTest()
    {
        ehsm_calls = &seen;
        passing = &passers;
        // The parent comes first, because A1's depth is derived from A's.
        EXPECT_EQ(utils_ehsm_create_state(&a, nullptr, handle_a, "A"), 0);
        EXPECT_EQ(utils_ehsm_create_state(&a1, &a, handle_a1, "A1"), 0);
        EXPECT_EQ(utils_ehsm_create_state(&b, nullptr, handle_b, "B"), 0);
    }
    ~EhsmTest() override
    {
        // Also runs when a test made no machine or has already destroyed it, so destroy must
        // accept a zeroed machine and a second call. The pointers are cleared after it, so a
        // handler called during destroy would still find its record.
        utils_ehsm_destroy(&machine);
        ehsm_calls = nullptr;
        passing = nullptr;
    }
    void create(utils_ehsm_state_t* initial, utils_ehsm_callback_t callback = nullptr, uint32_t size = 16)
    {
        // ASSERT needs a function returning void, and a failure here leaves create() but not the
        // test that called it.
        ASSERT_EQ(utils_ehsm_create(&machine, "test", initial, callback, size, this), 0);
    }
    // Hands over the record and leaves it empty, so each check sees just the calls made since the
    // last one.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(seen);
        return taken;
    }
};

TEST_F(EhsmTest, StatesHangBelowTheRootWithTheirDepth)
{
    // A null parent means directly below the root, which has depth 0.
    EXPECT_EQ(a.parent, utils_ehsm_root_state());
    EXPECT_STREQ(utils_ehsm_root_state()->name, "root");
    EXPECT_EQ(utils_ehsm_root_state()->depth, 0);
    EXPECT_EQ(a.depth, 1);
    EXPECT_EQ(a1.depth, 2);
    EXPECT_EQ(a1.parent, &a);
}

TEST_F(EhsmTest, FirstStepInitialisesTheInitialStateThenDeliversIdle)
{
    create(&a1);
    EXPECT_EQ(machine.previous_state, nullptr);
    EXPECT_EQ(utils_ehsm_run(&machine), 0);
    // The initial state gets init without an entry, and its parent A is not told at all. Creating
    // the machine calls no handler; init waits for the first run.
    EXPECT_EQ(take(), (std::vector<std::string>{"A1:init", "A1:idle"}));
    EXPECT_EQ(machine.previous_state, &a1);
    EXPECT_EQ(machine.current_state, &a1);
    utils_ehsm_run(&machine);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1:idle"}));
}

TEST_F(EhsmTest, QueuedEventsComeOnePerStepInPostingOrderWithTheirData)
{
    create(&b);
    EXPECT_EQ(utils_ehsm_event(&machine, 4, "four", 4), 0);
    EXPECT_EQ(utils_ehsm_event(&machine, 5, nullptr, 0), 0);
    EXPECT_EQ(utils_ehsm_event_count(&machine), 2u);
    utils_ehsm_run(&machine);
    // The first step delivers init and one queued event. Idle takes the event's place when the
    // queue is empty, as in the last step below.
    EXPECT_EQ(take(), (std::vector<std::string>{"B:init", "B:4:four"}));
    utils_ehsm_run(&machine);
    utils_ehsm_run(&machine);
    EXPECT_EQ(take(), (std::vector<std::string>{"B:5", "B:idle"}));
}

struct TransitionCase {
    const char* name;
    int from;  // 0 A, 1 A1, 2 B
    int to;
    std::vector<std::string> expected;
};

// Exits climb from the old state to just below the nearest common ancestor, entries go down to the
// target, and init comes last, for the target alone. From A1 to B that is A1:exit, A:exit,
// B:entry, B:init. A target that is the old state or its ancestor is never left, so it gets init
// without an entry.
TEST_F(EhsmTest, TransitionsLeaveAndEnterAlongTheTree)
{
    const TransitionCase cases[] = {
        {"sibling subtree", 1, 2, {"A1:exit", "A:exit", "B:entry", "B:init"}},
        {"into a descendant", 0, 1, {"A1:entry", "A1:init"}},
        {"up to an ancestor", 1, 0, {"A1:exit", "A:init"}},
        {"to itself", 2, 2, {"B:init"}},
        {"across from the top", 2, 1, {"B:exit", "A:entry", "A1:entry", "A1:init"}},
    };
    utils_ehsm_state_t* states[] = {&a, &a1, &b};
    create(&a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by hand so that each row starts from its own state, whatever the row before left
        // behind.
        machine.current_state = states[c.from];
        take();
        // The transition is carried out within this call; no run is needed for the handlers to be
        // called.
        EXPECT_EQ(utils_ehsm_transition(&machine, states[c.to]), 0);
        EXPECT_EQ(take(), c.expected);
        EXPECT_EQ(machine.current_state, states[c.to]);
        EXPECT_EQ(machine.previous_state, states[c.from]);
    }
}

TEST_F(EhsmTest, UnhandledEventsClimbToTheRootAndItsCallback)
{
    // With both A1 and A passing, event 9 visits A1, then A, then the root, which hands it to the
    // callback given to create().
    passers = {&a1, &a};
    create(&a1, unhandled);
    utils_ehsm_event(&machine, 9, nullptr, 0);
    utils_ehsm_run(&machine);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1:init", "A1:9", "A:9", "unhandled:9"}));
    // Idle is handled by the state itself and goes no further.
    utils_ehsm_run(&machine);
    EXPECT_EQ(take(), (std::vector<std::string>{"A1:idle"}));
}

TEST_F(EhsmTest, AFullQueueRefusesTryPostsAndWaitsForRoomOtherwise)
{
    create(&b, nullptr, 2);
    EXPECT_EQ(utils_ehsm_try_event(&machine, 4, "x", 1), 0);
    EXPECT_EQ(utils_ehsm_try_event(&machine, 5, nullptr, 0), 0);
    // The refused event must leave the queue as it was, so the count stays at 2 and event 6 is
    // missing from the record below.
    EXPECT_EQ(utils_ehsm_try_event(&machine, 6, "y", 1), -2);
    EXPECT_EQ(utils_ehsm_event_count(&machine), 2u);

    std::atomic<bool> posted{false};
    // The blocking post has to run in its own thread: the queue is full, and the step that makes
    // room comes from this one.
    std::thread poster([&] {
        utils_ehsm_event(&machine, 7, nullptr, 0);
        posted = true;
    });
    // The poster can only finish once a step has made room.
    utils_ehsm_run(&machine);
    // Joining before the next steps ensures that event 7 is queued. Otherwise the last step could
    // find the queue empty and record B:idle in place of B:7.
    poster.join();
    EXPECT_TRUE(posted);
    utils_ehsm_run(&machine);
    utils_ehsm_run(&machine);
    EXPECT_EQ(take(), (std::vector<std::string>{"B:init", "B:4:x", "B:5", "B:7"}));
}

TEST_F(EhsmTest, TheRingKeepsItsOrderAcrossManyLaps)
{
    // Thirty events pass through a queue with room for four, so its slots are reused many times.
    // Three per round never fill it, which matters because a blocking post on this thread would
    // wait forever.
    create(&b, nullptr, 4);
    utils_ehsm_run(&machine);
    take();
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 3; ++i)
            utils_ehsm_event(&machine, 10 + i, nullptr, 0);
        for (int i = 0; i < 3; ++i)
            utils_ehsm_run(&machine);
        EXPECT_EQ(take(), (std::vector<std::string>{"B:10", "B:11", "B:12"}));
    }
}

TEST_F(EhsmTest, DestroyFreesTheDataOfQueuedEvents)
{
    create(&b);
    utils_ehsm_event(&machine, 4, "left behind", 11);
    EXPECT_EQ(utils_ehsm_destroy(&machine), 0);
    EXPECT_EQ(machine.event_queue, nullptr);
    // The leak checker of the sanitizer build fails the run if the copy stays.
}

// The return code tells which check failed, and the same condition is printed to standard output,
// which is captured here.
TEST(EhsmErrors, BadArgumentsPrintTheFailedConditionAndReturnTheirCode)
{
    utils_ehsm_t machine{};
    utils_ehsm_state_t state{};
    ASSERT_EQ(utils_ehsm_create_state(&state, nullptr, quiet_handler, "S"), 0);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(utils_ehsm_create(nullptr, "m", &state, nullptr, 4, nullptr), -1);
    EXPECT_EQ(utils_ehsm_create(&machine, "m", nullptr, nullptr, 4, nullptr), -2);
    EXPECT_EQ(utils_ehsm_create(&machine, "m", &state, nullptr, 0, nullptr), -3);
    EXPECT_EQ(utils_ehsm_run(nullptr), -1);
    EXPECT_EQ(utils_ehsm_destroy(nullptr), -1);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The search text stops before the line number, so edits to the source file do not break the
    // test.
    EXPECT_NE(out.find("ERR: FUNC utils_ehsm_create LINE "), std::string::npos) << out;
    // NULL appears in its expanded form, as C headers commonly define it, so these texts depend on
    // that definition.
    EXPECT_NE(out.find("  COND (ehsm != ((void *)0))\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  COND (initial_state != ((void *)0))\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  COND (event_queue_size > 0)\n"), std::string::npos) << out;

    // Set explicitly, so that this check does not depend on what the refused create calls left in
    // the machine.
    machine.current_state = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(utils_ehsm_run(&machine), -2);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("COND (ehsm->current_state != ((void *)0))"), std::string::npos) << out;
}

TEST(EhsmErrors, AStateEightLevelsBelowTheRootIsRefused)
{
    utils_ehsm_state_t chain[8]{};
    // The first state hangs below the root, so chain[i] has depth i + 1: chain[6] is at 7, the
    // deepest level accepted, and chain[7] would be at 8.
    utils_ehsm_state_t* parent = nullptr;
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(utils_ehsm_create_state(&chain[i], parent, quiet_handler, "level"), 0);
        parent = &chain[i];
    }
    EXPECT_EQ(chain[6].depth, 7);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(utils_ehsm_create_state(&chain[7], parent, quiet_handler, "too deep"), -1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERR: FUNC utils_ehsm_create_state LINE "), std::string::npos) << out;
    EXPECT_NE(out.find("  COND (state->depth < 8)\n"), std::string::npos) << out;
}

} // namespace
