// The record of the print in progress: which file, for whom, its state, its
// times, the filament used, the layer counters and the slicer's settings of
// the file. The host thread changes it (the file printer, pause, resume and
// cancel, the metadata reader, two G-code commands); the touch screen and the
// cloud client read it from their own threads through snapshots. One
// read-write lock guards every field; the values the snapshot needs from
// host-thread modules (the G-code E position, the extrude factor, the Z rail)
// are published into the same record by the host thread, so a snapshot never
// touches a host module's own state.
#pragma once

#include "jobs/slice_param.h"
#include "platform/listener_slots.h"

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>

class Printer;
class GCodeCommand;
struct ReactorTimer;

enum PrintState : int32_t {
    PRINT_STATE_STANDBY = 0,
    PRINT_STATE_PRINTING = 1,
    PRINT_STATE_PAUSED = 2,
    PRINT_STATE_COMPLETE = 3,
    PRINT_STATE_CANCELLED = 4,
    PRINT_STATE_ERROR = 5,
    PRINT_STATE_PAUSING = 6,
    PRINT_STATE_RESUMING = 7,
    PRINT_STATE_CANCELLING = 8,
};

constexpr int PRINT_STATS_FILENAME_SIZE = 256;
constexpr int PRINT_STATS_TASK_SIZE = 64;

// The snapshot the screen and the cloud read.
struct PrintStatsInfo {
    char filename[PRINT_STATS_FILENAME_SIZE];  // base name of the file
    char localtask[PRINT_STATS_TASK_SIZE];
    char taskid[PRINT_STATS_TASK_SIZE];
    int32_t curr_layer;
    int32_t total_layers;
    double total_duration;  // s
    double print_duration;  // s
    double filament_used;  // mm
    int32_t progress;  // percent of the file read, 0..100
    int32_t src;  // 0 the printer's screen, 1 the cloud's print task
    double fan_speed_pct;
    double print_speed_mode;  // 1 below 100 %, 2 at 100 %, 3 above
    double z_comp;  // mm
    PrintState state;
    std::string message;
    SliceParam file_info;
};

class PrintStats {
public:
    using Listener = ListenerSlots<void(int)>::Listener;
    using Clock = std::function<double()>;
    static constexpr int LISTENER_SLOTS = ListenerSlots<void(int)>::SLOTS;

    // Registers M117 and SET_PRINT_STATS_INFO, then resets.
    explicit PrintStats(Printer& printer);
    PrintStats(const PrintStats&) = delete;
    PrintStats& operator=(const PrintStats&) = delete;

    // The time base (monotonic_seconds unless a test sets another before use).
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    double now() const { return clock_(); }

    // Host thread.
    void set_file(const std::string& path, int src, const std::string& taskid);
    void reset();
    void mark_printing();
    void mark_pausing();
    void mark_paused();
    void mark_resuming();
    void mark_cancelling();
    void mark_complete();
    void mark_cancelled();
    void mark_error(const std::string& message);
    void set_file_info(SliceParam info);
    // Copies into the record what the snapshot needs from the host-thread
    // modules: the G-code E position and extrude factor, the Z rail's endstop.
    void publish_host_values();

    // Any thread.
    PrintStatsInfo get_status(double eventtime, PrintStatsInfo* copy = nullptr);
    PrintState get_state() const;
    double get_elapsed_time() const;
    // Resets the record when its print is complete, as one step under the
    // lock (the screen takes a finished print once); true when it was.
    bool reset_if_complete();
    std::string get_taskid() const;
    void set_taskid(const std::string& taskid);
    // The file a print that holds the printer (printing, paused or on its way
    // between them) reads, as its start named it; "" when none holds it.
    std::string get_held_file() const;
    // Start-up only (no lock): 0, or -1 when all 16 slots are taken.
    static int register_callback(Listener listener);
    // Empties the listener table (for a host built again, as tests do).
    static void clear_callbacks();

    void cmd_SET_PRINT_STATS_INFO(GCodeCommand& command);
    void cmd_M117(GCodeCommand& command);

private:
    struct HostValues {
        double e_position = 0.0;
        double extrude_factor = 1.0;
        double z_position_endstop = 0.0;
    };

    // Callers hold the lock for writing.
    void reset_locked();
    void update_filament_locked();
    void finish(PrintState state, const std::string& message);
    void set_state_and_notify(PrintState state, bool unless_ended);
    HostValues read_host_values() const;
    static void notify();

    Printer& printer_;
    Clock clock_;

    std::string filename;
    std::string m_filename_without_path;
    double start_time = 0.0;
    double pause_start_time = 0.0;
    double paused_total = 0.0;
    PrintState state = PRINT_STATE_STANDBY;
    std::string message;
    double filament_used = 0.0;
    double pre_extrusion_duration = 0.0;
    double total_duration = 0.0;
    double last_e_position = 0.0;
    char localtask[PRINT_STATS_TASK_SIZE] = "0";
    int32_t curr_layer = 0;
    int32_t total_layers = 0;
    int32_t src = 0;
    std::string taskid = "0";
    SliceParam file_info{};
    HostValues host_;

    static std::shared_mutex lock_;
};

// The state of the process printer's statistics (0 when it has none); for
// the screen and the cloud client.
PrintState print_stats_get_state();
// The process printer's get_held_file ("" when it has no statistics).
std::string print_stats_get_held_file();
