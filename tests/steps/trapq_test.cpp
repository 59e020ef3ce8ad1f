/*
 * Checks how a trapezoid queue turns appended moves into a linked list of constant-acceleration
 * pieces between two sentinels, and how those pieces are later retired. The tests append moves,
 * walk the list with pieces(), and compare times, velocities and positions with values worked out
 * by hand. A standstill piece fills the time before a first move and any gap between moves, so
 * expected counts and indexes include it. The tail sentinel is only meaningful after a sentinel
 * check or once finalizing has emptied the queue.
 */
#include "steps/trapq.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The pieces between the sentinels, in list order.
std::vector<trapezoid_move*> pieces(trapezoid_queue* queue)
{
    std::vector<trapezoid_move*> out;
    // The walk ends at the tail sentinel, not at null: the tail links back to the head, so the
    // list is a ring.
    for (trapezoid_move* m = queue->first->links.next; m != queue->last; m = m->links.next)
        out.push_back(m);
    return out;
}

struct TrapqTest : ::testing::Test {
    trapezoid_queue* queue = trapezoid_queue_alloc();
    ~TrapqTest() override { trapezoid_queue_free(queue); }
};

TEST_F(TrapqTest, ANewQueueHoldsOnlyItsSentinels)
{
    EXPECT_EQ(queue->first->start_time, 0.0);
    EXPECT_EQ(queue->first->duration, 0.0);
    EXPECT_EQ(queue->last->start_time, TRAPQ_NEVER);
    EXPECT_EQ(queue->last->duration, TRAPQ_NEVER);
    EXPECT_EQ(queue->first->links.next, queue->last);
    EXPECT_EQ(queue->last->links.next, queue->first);
    trapezoid_queue_check_sentinels(queue);
    EXPECT_EQ(queue->last->start_time, TRAPQ_NEVER);
}

TEST_F(TrapqTest, DistanceAndCoordinateFollowTheAcceleration)
{
    trapezoid_move m{};
    m.start_velocity = 10.0;
    m.half_acceleration = 500.0;
    m.start_x = 1.0;
    m.start_y = 2.0;
    m.start_z = 3.0;
    m.ratio_x = 0.6;
    m.ratio_y = 0.8;
    // 10 * 0.1 + 500 * 0.1 * 0.1 = 1 + 5 = 6 mm.
    EXPECT_DOUBLE_EQ(trapezoid_move_get_distance(&m, 0.1), 6.0);
    trapezoid_coord c = trapezoid_move_get_coord(&m, 0.1);
    EXPECT_DOUBLE_EQ(c.x, 1.0 + 0.6 * 6.0);
    EXPECT_DOUBLE_EQ(c.y, 2.0 + 0.8 * 6.0);
    EXPECT_DOUBLE_EQ(c.z, 3.0);
}

TEST_F(TrapqTest, AppendSplitsATrapezoidIntoItsNonEmptyParts)
{
    struct Case {
        double accel, cruise, decel;
        size_t expected;
    };
    // Each case needs an empty queue of its own, since a standstill depends on what is already
    // queued. A part of zero duration adds no piece, and a move with no parts at all adds no
    // standstill either.
    for (Case c : {Case{0.1, 0.2, 0.1, 3}, Case{0.1, 0.0, 0.1, 2}, Case{0.0, 0.5, 0.0, 1}, Case{0.0, 0.0, 0.0, 0}}) {
        trapezoid_queue* q = trapezoid_queue_alloc();
        trapezoid_queue_append(q, 0.5, c.accel, c.cruise, c.decel, 0, 0, 0, 1, 0, 0, 0, 100, 1000);
        // The first piece at 0.5 s gets a standstill from 0 before it.
        size_t standstill = c.expected > 0 ? 1 : 0;
        EXPECT_EQ(pieces(q).size(), c.expected + standstill) << c.accel << " " << c.cruise << " " << c.decel;
        trapezoid_queue_free(q);
    }
}

TEST_F(TrapqTest, DecelerationStartsAtCruiseVelocityWhereTheSkippedCruiseWouldHaveStarted)
{
    // The inputs disagree on purpose: 0.1 s at 1000 mm/s² reaches 100 mm/s, while the cruise
    // velocity given is 50.
    trapezoid_queue_append(queue, 2.0, 0.1, 0.0, 0.1, 0, 0, 0, 1, 0, 0, 0, 50, 1000);
    std::vector<trapezoid_move*> p = pieces(queue);
    ASSERT_EQ(p.size(), 3u);
    trapezoid_move* accel = p[1];
    trapezoid_move* decel = p[2];
    EXPECT_DOUBLE_EQ(accel->start_time, 2.0);
    EXPECT_DOUBLE_EQ(accel->half_acceleration, 500.0);
    EXPECT_DOUBLE_EQ(decel->start_time, 2.1);
    EXPECT_DOUBLE_EQ(decel->start_velocity, 50.0);  // not the 100 mm/s the acceleration reached
    EXPECT_DOUBLE_EQ(decel->half_acceleration, -500.0);
    // Start 0 and ratio 1 make the position equal the distance travelled, 0.5 * 1000 * 0.1 * 0.1 =
    // 5 mm.
    EXPECT_DOUBLE_EQ(decel->start_x, trapezoid_move_get_distance(accel, 0.1));
}

TEST_F(TrapqTest, AFirstPieceGetsAStandstillOfAtMostOneSecondBeforeIt)
{
    struct Case {
        double start, still_start;
    };
    // A start at 5.0 gives a standstill from 4.0 to 5.0; at 0.6 a full second would begin before
    // zero, so it begins at 0.0.
    for (Case c : {Case{5.0, 4.0}, Case{0.6, 0.0}}) {
        trapezoid_queue* q = trapezoid_queue_alloc();
        trapezoid_queue_append(q, c.start, 0.0, 1.0, 0.0, 7, 8, 9, 1, 0, 0, 0, 10, 0);
        std::vector<trapezoid_move*> p = pieces(q);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_DOUBLE_EQ(p[0]->start_time, c.still_start);
        EXPECT_DOUBLE_EQ(p[0]->start_time + p[0]->duration, c.start);
        EXPECT_EQ(p[0]->start_velocity, 0.0);
        EXPECT_EQ(p[0]->ratio_x, 0.0);
        // The standstill rests where the move begins, so the position doesn't jump when the move
        // starts.
        EXPECT_EQ(p[0]->start_x, 7.0);
        EXPECT_EQ(p[0]->start_y, 8.0);
        EXPECT_EQ(p[0]->start_z, 9.0);
        trapezoid_queue_free(q);
    }
}

TEST_F(TrapqTest, GapsBetweenPiecesAreFilledAndAdjacentPiecesAreNot)
{
    trapezoid_queue_append(queue, 1.0, 0.0, 1.0, 0.0, 0, 0, 0, 1, 0, 0, 0, 10, 0);
    trapezoid_queue_append(queue, 2.0, 0.0, 1.0, 0.0, 10, 0, 0, 1, 0, 0, 0, 10, 0);  // adjacent
    EXPECT_EQ(pieces(queue).size(), 3u);
    trapezoid_queue_append(queue, 3.5, 0.0, 1.0, 0.0, 20, 0, 0, 1, 0, 0, 0, 10, 0);  // 0.5 s gap
    std::vector<trapezoid_move*> p = pieces(queue);
    // The standstill, two adjacent moves, the filler from 3.0 to 3.5, and the third move.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_DOUBLE_EQ(p[3]->start_time, 3.0);
    EXPECT_DOUBLE_EQ(p[3]->duration, 0.5);
    EXPECT_EQ(p[3]->start_x, 20.0);
}

TEST_F(TrapqTest, TheTailIsStaleUntilCheckedThenSitsAtTheEndOfTheLastPiece)
{
    trapezoid_queue_append(queue, 1.0, 0.1, 0.3, 0.1, 1, 2, 3, 0.6, 0.8, 0, 0, 100, 1000);
    EXPECT_EQ(queue->last->start_time, 0.0);
    trapezoid_queue_check_sentinels(queue);
    EXPECT_DOUBLE_EQ(queue->last->start_time, 1.5);
    // Acceleration and deceleration cover 5 mm each and the cruise 30, so 40 mm in all; the tail
    // lands at x = 25, y = 34.
    double length = 0.5 * 1000 * 0.01 * 2 + 100 * 0.3;
    EXPECT_NEAR(queue->last->start_x, 1 + 0.6 * length, 1e-12);
    EXPECT_NEAR(queue->last->start_y, 2 + 0.8 * length, 1e-12);
    EXPECT_EQ(queue->last->start_z, 3.0);
    EXPECT_EQ(queue->last->duration, TRAPQ_NEVER);
}

TEST_F(TrapqTest, FinalizeFreesPiecesEndedByTheTimeAndResetsTheTailWhenEmpty)
{
    trapezoid_queue_append(queue, 1.0, 0.0, 1.0, 0.0, 0, 0, 0, 1, 0, 0, 0, 10, 0);
    trapezoid_queue_append(queue, 2.0, 0.0, 1.0, 0.0, 10, 0, 0, 1, 0, 0, 0, 10, 0);
    // The limit is inclusive: a piece ending exactly at 2.0 goes.
    trapezoid_queue_finalize_moves(queue, 2.0);  // the standstill and the first piece end by then
    std::vector<trapezoid_move*> p = pieces(queue);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_DOUBLE_EQ(p[0]->start_time, 2.0);
    // 2.5 falls inside the remaining piece, which is kept whole.
    trapezoid_queue_finalize_moves(queue, 2.5);
    EXPECT_EQ(pieces(queue).size(), 1u);
    trapezoid_queue_finalize_moves(queue, 3.0);
    EXPECT_TRUE(pieces(queue).empty());
    EXPECT_EQ(queue->last->start_time, TRAPQ_NEVER);
    EXPECT_DOUBLE_EQ(queue->last->start_x, 20.0);
}

TEST_F(TrapqTest, FinalizedPiecesAreReusedZeroFilled)
{
    // Leaves non-zero velocity, acceleration and ratio values in the pieces, so leftovers would
    // show after reuse.
    trapezoid_queue_append(queue, 1.0, 0.1, 0.1, 0.1, 5, 5, 5, 1, 0, 0, 3, 10, 100);
    trapezoid_queue_finalize_moves(queue, 10.0);
    trapezoid_move* spare = queue->spare;
    ASSERT_NE(spare, nullptr);
    trapezoid_queue_append(queue, 11.0, 0.0, 0.1, 0.0, 0, 0, 0, 0, 1, 0, 0, 10, 0);
    std::vector<trapezoid_move*> p = pieces(queue);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->half_acceleration, 0.0);
    EXPECT_EQ(p[0]->start_velocity, 0.0);
    EXPECT_EQ(p[1]->ratio_x, 0.0);
    EXPECT_EQ(p[1]->ratio_y, 1.0);
}

TEST_F(TrapqTest, AddMoveTakesAPieceFromTheCaller)
{
    trapezoid_move* m = trapezoid_move_alloc();
    m->start_time = 0.5;
    m->duration = 0.25;
    trapezoid_queue_add_move(queue, m);
    std::vector<trapezoid_move*> p = pieces(queue);
    ASSERT_EQ(p.size(), 2u);
    // The same pointer is in the list, so the piece is linked in, not copied, and the test must
    // not free it itself.
    EXPECT_EQ(p[1], m);
}

}  // namespace
