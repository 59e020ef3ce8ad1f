// The trapezoid move queue: the print-time line of planned motion that step
// generation reads. Each piece is a stretch of constant acceleration along a
// straight line at an absolute print time. The list always starts with a head
// sentinel (all zero) and ends with a tail sentinel standing still without
// end, and gaps in time are filled with standstill pieces, so a reader can
// ask for the position at any time after the first piece.
//
// Host thread only; nothing is locked.
#pragma once

// Print time that stands for "never".
constexpr double TRAPQ_NEVER = 1e16;

struct trapezoid_move {
    double start_time;          // print time at which the piece begins, s
    double duration;            // s
    double start_velocity;      // along the piece, mm/s
    double half_acceleration;   // mm/s^2; > 0 accelerating, 0 cruising, < 0 decelerating
    double start_x, start_y, start_z;
    double ratio_x, ratio_y, ratio_z;  // share of the distance on each axis
    struct {
        trapezoid_move* next;
        trapezoid_move* prev;
    } links;
};

struct trapezoid_coord {
    double x, y, z;
};

// Root of the circular list of pieces: `first` is the head sentinel, `last`
// the tail sentinel. Pieces taken off the list are kept on `spare` and reused,
// so a queue in steady use allocates nothing per move.
struct trapezoid_queue {
    trapezoid_move* first;
    trapezoid_move* last;
    trapezoid_move* spare;
};

// A zero-filled piece.
trapezoid_move* trapezoid_move_alloc();

inline double trapezoid_move_get_distance(const trapezoid_move* move, double t)
{
    return (move->start_velocity + move->half_acceleration * t) * t;
}

inline trapezoid_coord trapezoid_move_get_coord(const trapezoid_move* move, double t)
{
    double d = trapezoid_move_get_distance(move, t);
    return {move->start_x + move->ratio_x * d, move->start_y + move->ratio_y * d, move->start_z + move->ratio_z * d};
}

trapezoid_queue* trapezoid_queue_alloc();
// Frees every piece, sentinels included, then the queue. Null is ignored.
void trapezoid_queue_free(trapezoid_queue* queue);

// Appends one trapezoid as up to three pieces (acceleration, cruise,
// deceleration); a part of duration exactly 0 is skipped.
void trapezoid_queue_append(trapezoid_queue* queue, double print_time, double accel_time, double cruise_time,
                            double decel_time, double start_x, double start_y, double start_z, double ratio_x,
                            double ratio_y, double ratio_z, double start_velocity, double cruise_velocity,
                            double acceleration);
// Links one piece at the end, before the tail sentinel, with a standstill
// piece before it when it starts after the previous piece ends. The queue owns
// the piece from then on.
void trapezoid_queue_add_move(trapezoid_queue* queue, trapezoid_move* move);
// Drops the pieces that ended at or before print_time.
void trapezoid_queue_finalize_moves(trapezoid_queue* queue, double print_time);
// Brings a stale tail sentinel (start time 0) to the end of the last piece.
void trapezoid_queue_check_sentinels(trapezoid_queue* queue);
