// The tool head: the motion front end of the printer host (object
// "toolhead", section "printer"). It keeps the commanded position and the
// velocity and acceleration limits, plans moves through the look-ahead,
// places the released moves on the print-time line (its trapezoid queue),
// drives step generation and MCU flushing in batches of at most 0.5 s, keeps
// the planned motion between buffer_time_low and buffer_time_high ahead of
// the main MCU, lets other modules wait for or act at the end of queued
// motion, runs the homing move that stops on a trigger, and stops motion
// on request from another thread.
//
// Host thread only, except request_stop, the drip-stop flag (set by the
// endstop trigger on the link's dispatch thread) and the published position
// and acceleration ceiling that the touch screen reads.
#pragma once

#include "host/toolhead_interface.h"
#include "motion/move_plan_queue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ExtruderAxis;
class GCodeCommand;
class Kinematics;
class MCU;
class Printer;
struct ReactorTimer;
struct trapezoid_queue;

class ToolHead : public ToolHeadInterface, private PlannedMoveConsumer {
public:
    using Coord = Move::Coord;
    using StepSource = std::function<void(double)>;

    enum class QueueState : int {
        Main = 0,      // moves stream in; the buffer timer watches the buffer
        Refill = 1,    // motion restarts after a drain
        Drained = 2,   // nothing planned; every step flushed
        DripFeed = 3,  // a move that stops on a trigger is released in slices
    };

    static constexpr int MODULE_NUMBER = 4;
    static constexpr double BATCH_TIME = 0.5;       // longest step-generation batch, s
    static constexpr double REFILL_MARGIN = 0.1;    // s
    static constexpr double DRIP_SLICE = 0.05;      // s
    static constexpr double DRIP_MARGIN = 0.1;      // s
    static constexpr double SCAN_MARGIN = 0.001;    // s
    static constexpr double CLOCK_CHECK_PERIOD = 1.0;  // s between clock checks
    // The mark of a coordinate not given to manual_move.
    static constexpr double NOT_GIVEN = 2.2250738585072014e-308;

    // Reads the options of the section; a missing or non-positive
    // max_velocity or max_accel is a ConfigError.
    ToolHead(Printer& printer, const std::string& section);
    ~ToolHead() override;
    ToolHead(const ToolHead&) = delete;
    ToolHead& operator=(const ToolHead&) = delete;

    // ToolHeadInterface.
    void create_kinematics(const std::string& section) override;
    void dwell(double seconds) override;
    std::vector<double> get_position() const override;
    bool move(const std::vector<double>& target, double speed) override;
    double queued_end_time() override;
    std::string stats(double eventtime) override;
    void wait_until_idle() override;
    std::map<std::string, std::string> get_status(double eventtime) override;

    // Moves: false when refused (also for a speed that is not a positive
    // number, or a target that is not finite). move_coord and manual_move
    // return true for a move of zero length, which queues nothing.
    bool move_coord(const Coord& target, double speed);
    // How many moves the checks refused so far (zero-length moves are not
    // refused); a command that must know whether its moves ran compares it.
    uint64_t refused_moves() const override { return refused_moves_; }
    // What the check that refused the last move said ("Must home axis
    // first: 10 0 0 0"); "Move refused" when it said nothing.
    std::string last_refusal() const override { return last_refusal_; }
    // The kinematics' and the extruder's part of a refusal: its reason.
    void note_refusal(const std::string& reason)
    {
        last_refusal_ = reason;
        refusal_noted_ = true;
    }
    // NOT_GIVEN keeps a coordinate; e is kept. Sends "toolhead:manual_move".
    bool manual_move(const std::vector<double>& xyz, double speed);
    // The homing and probing move, released in slices until drip_stop is set.
    void move_until_trigger(const Coord& target, double speed);
    void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes);
    void select_extruder(ExtruderAxis* extruder, double e_position);
    // Every extruder of the printer, the first one first: the motion stop
    // drops the queued pieces of each and makes the first active again.
    void add_extruder(ExtruderAxis* extruder) { extruders_.push_back(extruder); }
    // Any thread: asks the host thread to stop motion at its next release.
    void request_stop();
    void abort_motion();

    // Timing.
    void advance_move_time(double next_print_time);
    void sync_print_time();
    void flush_all_steps();
    void drain_lookahead();
    double flush_handler(double eventtime);
    void throttle_queue();
    void advance_trigger_move_time(double next_print_time);
    void at_queue_end(QueueEndCallback callback) override;
    void add_step_source(StepSource source);
    void set_scan_time(double new_time, double old_time);
    void raise_kin_time(double print_time);
    std::vector<double> check_busy(double eventtime) const;
    void handle_shutdown();

    // Commands. M222, M223 and M211 are ignored while a print file runs.
    void cmd_M400(GCodeCommand& command);
    void cmd_SET_VELOCITY_LIMIT(GCodeCommand& command);
    void cmd_M204(GCodeCommand& command);
    void cmd_M222(GCodeCommand& command);
    void cmd_M223(GCodeCommand& command);
    void cmd_M211(GCodeCommand& command);

    // Accessors.
    Kinematics* kinematics() const { return kinematics_; }
    // For tests and the kinematics issue to come: a kinematics built elsewhere.
    void set_kinematics(Kinematics* kinematics) { kinematics_ = kinematics; }
    trapezoid_queue* move_queue() const { return motion_queue_; }
    ExtruderAxis* active_extruder() const { return extruder_; }
    std::vector<double> velocity_limits() const { return {max_velocity_, max_accel_}; }
    MovePlanQueue& plan_queue() { return plan_queue_; }
    QueueState queue_state() const { return queue_state_; }
    double print_time() const { return print_time_; }
    double stall_check_time() const { return stall_check_time_; }
    double min_flush_time() const { return min_flush_time_; }
    double kin_move_end_time() const { return kin_move_end_time_; }
    double idle_flush_mark() const { return idle_flush_mark_; }
    double stalls() const { return stalls_; }
    double scan_delay() const { return scan_delay_; }
    const std::vector<double>& scan_times() const { return scan_times_; }
    const std::string& kinematics_name() const { return kinematics_name_; }
    bool may_wait() const { return may_wait_; }
    ReactorTimer* buffer_timer() const { return buffer_timer_; }
    double max_velocity() const { return max_velocity_; }
    double max_accel() const { return max_accel_; }
    double max_accel_to_decel() const { return max_accel_to_decel_; }
    double accel_to_decel() const { return accel_to_decel_; }
    double square_corner_velocity() const { return square_corner_velocity_; }
    double buffer_time_low() const { return buffer_time_low_; }
    double buffer_time_high() const { return buffer_time_high_; }
    double buffer_time_start() const { return buffer_time_start_; }
    double move_flush_time() const { return move_flush_time_; }
    double speed() const { return speed_; }

    // Any thread: whole copies of the commanded position and of the
    // acceleration ceiling.
    Coord position_snapshot() const;
    // Any thread: the status record as the host thread last published it
    // (with every clock check, about once a second).
    std::map<std::string, std::string> published_status() const override;
    double max_accel_limit() const { return max_accel_limit_.load(); }

    // PlannedMoveConsumer (the look-ahead's calls).
    double corner_deviation() const override { return corner_deviation_; }
    double extruder_corner_limit(const Move& previous, const Move& move) const override;
    void emit_planned_moves(std::vector<Move>& released) override;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> split_stop_requested{false};

private:
    void read_options(const std::string& section);
    void register_commands();
    bool running_file_command() const;
    // S of M222/M223, by default the option of the section "printer".
    double configured_speed(const char* option, GCodeCommand& command) const;
    void derive_limits();
    MoveLimits move_limits() const { return {max_velocity_, max_accel_, accel_to_decel_}; }
    // Steps 1 to 8 of queuing a move; zero_length tells a move of zero length.
    bool queue_move(const Coord& target, double speed, bool& zero_length);
    bool check_and_queue(const Coord& target, double speed, bool& zero_length);
    void set_commanded_position(const Coord& position);
    double estimated_print_time(double eventtime) const;
    double clock_check_timer(double eventtime);
    void publish_status(double eventtime);
    // True when xyz motion is planned or still running at the MCU.
    bool xyz_motion_in_flight() const;

    Printer& printer_;
    bool drip_sending_ = false;
    ExtruderAxis* extruder_ = nullptr;
    std::vector<ExtruderAxis*> extruders_;
    trapezoid_queue* motion_queue_ = nullptr;
    std::vector<StepSource> step_sources_;
    Kinematics* kinematics_ = nullptr;
    std::vector<MCU*> mcu_list_;
    MCU* main_mcu_ = nullptr;
    Coord position_{};
    mutable std::mutex position_lock_;  // guards writes of position_ and reads from other threads
    double speed_ = 20.0;
    uint64_t refused_moves_ = 0;
    std::string last_refusal_;
    bool refusal_noted_ = false;  // during one move's checks
    MovePlanQueue plan_queue_;
    bool may_wait_ = true;
    ReactorTimer* buffer_timer_ = nullptr;
    ReactorTimer* clock_check_timer_ = nullptr;
    double max_velocity_ = 0.0;
    double max_accel_ = 0.0;
    std::atomic<double> max_accel_limit_{0.0};
    double max_accel_to_decel_ = 0.0;
    double accel_to_decel_ = 0.0;
    double square_corner_velocity_ = 0.0;
    double corner_deviation_ = 0.0;
    double buffer_time_low_ = 1.0;
    double buffer_time_high_ = 2.0;
    double buffer_time_start_ = 0.25;
    double kin_move_end_time_ = 0.0;
    double xyz_move_end_time_ = 0.0;  // print time at the end of the last emitted xyz motion
    double min_flush_time_ = 0.0;
    double move_flush_time_ = 0.05;
    double print_time_ = 0.0;
    double stall_check_time_ = -1.0;
    double idle_flush_mark_ = 0.0;
    double stalls_ = 0.0;
    double scan_delay_ = SCAN_MARGIN;
    std::vector<double> scan_times_;
    std::string kinematics_name_;
    mutable std::mutex status_lock_;  // guards published_status_
    std::map<std::string, std::string> published_status_;
    QueueState queue_state_ = QueueState::Drained;
};
