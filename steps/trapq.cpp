/*
 * Keeps planned motion as a circular list of pieces in time order between two sentinels.
 * trapezoid_queue_append() cuts a trapezoid into parts and passes each to
 * trapezoid_queue_add_move(), which fills time gaps and marks the tail sentinel stale by zeroing
 * its start time. trapezoid_queue_check_sentinels() has to run before the tail is read again;
 * trapezoid_queue_finalize_moves() does so itself, then moves finished pieces to the spare list
 * that take_piece() draws on.
 */
#include "steps/trapq.h"

#include <cstdlib>
#include <cstring>

namespace {

void link_before(trapezoid_move* move, trapezoid_move* position)
{
    // The list is circular, so both neighbours exist and no null check is needed. The old
    // links.prev of position must be read before the last line overwrites it.
    move->links.next = position;
    move->links.prev = position->links.prev;
    position->links.prev->links.next = move;
    position->links.prev = move;
}

void unlink(trapezoid_move* move)
{
    move->links.prev->links.next = move->links.next;
    move->links.next->links.prev = move->links.prev;
}

// A zero-filled piece, from the queue's spares when it has any.
trapezoid_move* take_piece(trapezoid_queue* queue)
{
    trapezoid_move* move = queue->spare;
    if (move == nullptr)
        return trapezoid_move_alloc();
    queue->spare = move->links.next;
    std::memset(move, 0, sizeof(*move));
    return move;
}

void keep_spare(trapezoid_queue* queue, trapezoid_move* move)
{
    // Spares are chained through links.next, so unlink() must come first: it still needs that
    // pointer.
    move->links.next = queue->spare;
    queue->spare = move;
}

double end_time(const trapezoid_move* move)
{
    return move->start_time + move->duration;
}

// Adds one part of a trapezoid and moves the start coordinates on to its end.
void add_part(trapezoid_queue* queue, double* print_time, double duration, double start_velocity,
              double half_acceleration, double start[3], const double ratio[3])
{
    trapezoid_move* move = take_piece(queue);
    move->start_time = *print_time;
    move->duration = duration;
    move->start_velocity = start_velocity;
    move->half_acceleration = half_acceleration;
    move->start_x = start[0];
    move->start_y = start[1];
    move->start_z = start[2];
    move->ratio_x = ratio[0];
    move->ratio_y = ratio[1];
    move->ratio_z = ratio[2];
    trapezoid_queue_add_move(queue, move);
    // Adding duration to print_time gives the same sum as end_time() of this piece, so the next
    // part leaves no gap and gets no standstill before it.
    double distance = trapezoid_move_get_distance(move, duration);
    *print_time += duration;
    for (int axis = 0; axis < 3; ++axis)
        start[axis] += ratio[axis] * distance;
}

}  // namespace

trapezoid_move* trapezoid_move_alloc()
{
    // calloc: the record is plain data, and zero-filled is its starting state.
    auto* move = static_cast<trapezoid_move*>(std::calloc(1, sizeof(trapezoid_move)));
    if (move == nullptr)
        std::abort();
    return move;
}

trapezoid_queue* trapezoid_queue_alloc()
{
    auto* queue = static_cast<trapezoid_queue*>(std::calloc(1, sizeof(trapezoid_queue)));
    if (queue == nullptr)
        std::abort();
    trapezoid_move* head = trapezoid_move_alloc();
    trapezoid_move* tail = trapezoid_move_alloc();
    tail->start_time = TRAPQ_NEVER;
    tail->duration = TRAPQ_NEVER;
    head->links.next = tail;
    head->links.prev = tail;
    tail->links.next = head;
    tail->links.prev = head;
    queue->first = head;
    queue->last = tail;
    return queue;
}

void trapezoid_queue_free(trapezoid_queue* queue)
{
    if (queue == nullptr)
        return;
    trapezoid_move* move = queue->first;
    // A circular list has no null end, so the walk stops at the tail, which is freed separately.
    while (move != queue->last) {
        trapezoid_move* next = move->links.next;
        std::free(move);
        move = next;
    }
    std::free(queue->last);
    while (queue->spare != nullptr) {
        trapezoid_move* next = queue->spare->links.next;
        std::free(queue->spare);
        queue->spare = next;
    }
    std::free(queue);
}

void trapezoid_queue_append(trapezoid_queue* queue, double print_time, double accel_time, double cruise_time,
                            double decel_time, double start_x, double start_y, double start_z, double ratio_x,
                            double ratio_y, double ratio_z, double start_velocity, double cruise_velocity,
                            double acceleration)
{
    double start[3] = {start_x, start_y, start_z};
    const double ratio[3] = {ratio_x, ratio_y, ratio_z};
    // Example: from print time 10, 0.5 s at 200 mm/s^2 from rest, 1 s at 100 mm/s and 0.5 s of
    // braking give pieces starting at 10, 10.5 and 11.5 that cover 25, 100 and 25 mm. The caller
    // supplies a cruise_velocity that matches the acceleration.
    if (accel_time != 0.0)
        add_part(queue, &print_time, accel_time, start_velocity, acceleration * 0.5, start, ratio);
    if (cruise_time != 0.0)
        add_part(queue, &print_time, cruise_time, cruise_velocity, 0.0, start, ratio);
    if (decel_time != 0.0)
        add_part(queue, &print_time, decel_time, cruise_velocity, acceleration * -0.5, start, ratio);
}

void trapezoid_queue_add_move(trapezoid_queue* queue, trapezoid_move* move)
{
    trapezoid_move* tail = queue->last;
    trapezoid_move* prev = tail->links.prev;
    if (end_time(prev) < move->start_time) {
        // Fill the gap with a standstill at the new piece's start, so that a
        // reader finds a piece at every time after the first.
        trapezoid_move* still = take_piece(queue);
        // After the head sentinel, whose start time is 0, the standstill lasts at most one second:
        // a first piece at 10.0 gets one from 9.0, a first piece at 0.5 gets one from 0. Between
        // later pieces it covers the whole gap, such as 12.0 to 12.5.
        if (prev->start_time == 0.0 && move->start_time > 1.0)
            still->start_time = move->start_time - 1.0;
        else
            still->start_time = end_time(prev);
        still->duration = move->start_time - still->start_time;
        still->start_x = move->start_x;
        still->start_y = move->start_y;
        still->start_z = move->start_z;
        link_before(still, tail);
    }
    link_before(move, tail);
    tail->start_time = 0.0;  // stale until trapezoid_queue_check_sentinels
}

void trapezoid_queue_finalize_moves(trapezoid_queue* queue, double print_time)
{
    // The tail keeps the last end position once every piece is gone.
    trapezoid_queue_check_sentinels(queue);
    trapezoid_move* head = queue->first;
    trapezoid_move* tail = queue->last;
    // Relies on time order: the first piece that ends after print_time stops the loop. With pieces
    // ending at 1, 2 and 3 and print_time 2, two are dropped and the third stays.
    while (head->links.next != tail) {
        trapezoid_move* move = head->links.next;
        if (end_time(move) > print_time)
            return;
        unlink(move);
        keep_spare(queue, move);
    }
    // Reached only once the list is empty. The coordinates set by the sentinel check above stay in
    // the tail.
    tail->start_time = TRAPQ_NEVER;
}

void trapezoid_queue_check_sentinels(trapezoid_queue* queue)
{
    trapezoid_move* tail = queue->last;
    if (tail->start_time != 0.0)
        return;
    trapezoid_move* last = tail->links.prev;
    if (last == queue->first) {
        tail->start_time = TRAPQ_NEVER;
        return;
    }
    tail->start_time = end_time(last);
    trapezoid_coord end = trapezoid_move_get_coord(last, last->duration);
    tail->start_x = end.x;
    tail->start_y = end.y;
    tail->start_z = end.z;
}
