// The printer host: owns every module for the life of the process, finds
// modules by name, keeps typed pointers to the modules others use most, carries
// the event handlers, the shutdown state and the command flags through which
// other threads wake the host thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Reactor;
class GCodeDispatch;
class GCodeIO;
class ApiEndpointRegistry;
class ConfigFile;
class PrintStats;
class MCU;
class PrinterPins;
class ToolHeadInterface;
class PrinterStepperEnable;
class PrinterHeaters;
class PrinterExtruder;
class PrinterHeaterBed;
class PrinterFan;
class PrinterFanGeneric;
class PrinterHeaterFan;
class ControllerFan;
class PrinterHoming;
class GCodeMove;
class ForceMove;
class CanbusIds;
class PrinterProbe;
class TuningTower;
class HeaterCheck;
class PIDCalibrate;
class InputShaper;
class ADXL345;
class BedMesh;
class BreakSave;
class IdleTimeout;
class VirtualSD;
class QueryADC;
class QueryEndstops;
class PrinterSysStats;
class PrinterStats;
class ManualProbe;
class PauseResume;
class ResonanceTester;
class ArcSupport;
class Printer_para;
class AutoLeveling;
class SafeZHoming;
class CommandController;
class HomingMove;
class PartFan;
struct ModuleLoader;
class Homing;
class PrinterRail;

// Typed, non-owning pointers to the modules; null while a module does not exist.
struct PrinterModules {
    Reactor* reactor = nullptr;
    GCodeDispatch* gcode = nullptr;
    GCodeIO* gcode_io = nullptr;
    ApiEndpointRegistry* api_endpoints = nullptr;
    ConfigFile* configfile = nullptr;
    ConfigFile* unmodifiable = nullptr;
    PrintStats* print_stats = nullptr;
    MCU* mcu = nullptr;
    std::map<std::string, MCU*> mcus;
    PrinterPins* pins = nullptr;
    ToolHeadInterface* toolhead = nullptr;
    PrinterStepperEnable* stepper_enable = nullptr;
    PrinterHeaters* heaters = nullptr;
    PrinterExtruder* extruder = nullptr;
    PrinterHeaterBed* heater_bed = nullptr;
    PrinterFan* fan = nullptr;
    // The part-cooling fan's output, which the touch screen's fan queue sets.
    PartFan* part_fan = nullptr;
    std::vector<PrinterFanGeneric*> generic_fans;
    std::vector<PrinterHeaterFan*> heater_fans;
    std::vector<ControllerFan*> controller_fans;
    PrinterHoming* homing = nullptr;
    GCodeMove* gcode_move = nullptr;
    ForceMove* force_move = nullptr;
    CanbusIds* canbus_ids = nullptr;
    PrinterProbe* probe = nullptr;
    TuningTower* tuning_tower = nullptr;
    std::map<std::string, HeaterCheck*> heater_checks;
    PIDCalibrate* pid_calibrate = nullptr;
    InputShaper* input_shaper = nullptr;
    std::map<std::string, ADXL345*> accelerometers;
    BedMesh* bed_mesh = nullptr;
    BreakSave* break_save = nullptr;
    PrinterProbe* bed_mesh_probe = nullptr;
    IdleTimeout* idle_timeout = nullptr;
    VirtualSD* virtual_sdcard = nullptr;
    QueryADC* query_adc = nullptr;
    QueryEndstops* query_endstops = nullptr;
    PrinterSysStats* system_stats = nullptr;
    PrinterStats* statistics = nullptr;
    ManualProbe* manual_probe = nullptr;
    PauseResume* pause_resume = nullptr;
    ResonanceTester* resonance_tester = nullptr;
    ArcSupport* gcode_arcs = nullptr;
    Printer_para* printer_para = nullptr;
    AutoLeveling* auto_leveling = nullptr;
    SafeZHoming* safe_z_home = nullptr;
    CommandController* command_controller = nullptr;
};

class Printer {
public:
    using PlainHandler = std::function<void()>;
    using IntHandler = std::function<void(int)>;
    using TimeHandler = std::function<void(double)>;
    using SyncHandler = std::function<void(double, double, double)>;
    using HomingMoveHandler = std::function<void(HomingMove*)>;
    using HomeRailsHandler = std::function<void(Homing*, std::vector<PrinterRail*>)>;

    Printer();
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    Reactor* reactor() const { return modules.reactor; }
    // Builds the printer's reactor, owned by the Printer, whose yield_until
    // and walks give way to a pending shutdown (the next pass runs it).
    Reactor* make_reactor();
    bool is_shutdown() const { return shutdown_.load(); }
    std::string start_arg(const std::string& name) const;

    // Module registry.
    void* find_module(const std::string& name) const;
    void register_module(const std::string& name, void* object);
    // The table the loader builds modules from (owned by the process entry);
    // without one, no section creates a module.
    void set_module_loader(const ModuleLoader* loader) { module_loader_ = loader; }
    void* create_module(const std::string& section);
    void load_config_modules();
    void setup();

    // Builds a T the Printer owns and deletes, newest first, when it goes.
    template <typename T, typename... Args>
    T* make(Args&&... args)
    {
        std::shared_ptr<T> object = std::make_shared<T>(std::forward<Args>(args)...);
        owned_.push_back(object);
        return object.get();
    }

    // Events: a handler is stored under "event:module" keys; the first handler
    // stored under a key stays. Sending calls every handler whose key begins
    // with the event name, in key order.
    void on_event(const std::string& key, PlainHandler handler);
    void on_event_int(const std::string& key, IntHandler handler);
    void on_event_time(const std::string& key, TimeHandler handler);
    void on_event_sync(const std::string& key, SyncHandler handler);
    void on_event_homing_move(const std::string& key, HomingMoveHandler handler);
    void on_event_home_rails(const std::string& key, HomeRailsHandler handler);
    void emit_event(const std::string& name);
    void emit_event_int(const std::string& name, int value);
    void emit_event_time(const std::string& name, double time);
    void emit_event_sync(const std::string& name, double a, double b, double c);
    void emit_event_homing_move(const std::string& name, HomingMove* move);
    void emit_event_home_rails(const std::string& name, Homing* homing, std::vector<PrinterRail*> rails);

    // The shutdown path. From the host thread it runs at once (once in the
    // life of the process); from any other thread it is handed to the host
    // thread, which runs it at its next pass before any timer.
    void enter_shutdown();
    void enter_shutdown_with_reason(const std::string& reason);
    bool shutdown_requested() const { return shutdown_request_.load(); }
    // A shutdown asked for by another thread that the host thread has not run yet.
    bool shutdown_pending() const { return shutdown_requested() && !is_shutdown(); }
    // What every long wait on the host thread asks before its next tick: a
    // pending shutdown or one already entered. Safe from any thread.
    bool shutdown_pending_or_entered() const { return is_shutdown() || shutdown_requested(); }
    std::string shutdown_reason() const;

    // The thread that builds and runs the host; set at construction.
    bool on_host_thread() const { return std::this_thread::get_id() == host_thread_; }
    void bind_host_thread() { host_thread_ = std::this_thread::get_id(); }

    // One pass of the host loop at event time eventtime (never blocks).
    void run_host_pass(double eventtime);
    // A step a module has run at the start of every pass, before the due
    // timers (the levelling sequence's state machine); one at most.
    void set_pass_step(std::function<void()> step) { pass_step_ = std::move(step); }

    PrinterModules modules;

private:
    void run_shutdown_path();
    void run_shutdown_gcode();

    std::atomic<bool> shutdown_{false};
    std::atomic<bool> shutdown_request_{false};
    bool shutdown_running_ = false;
    mutable std::mutex shutdown_mutex_;
    std::string shutdown_reason_;
    std::thread::id host_thread_;

    std::map<std::string, PlainHandler> plain_handlers_;
    std::map<std::string, IntHandler> int_handlers_;
    std::map<std::string, TimeHandler> time_handlers_;
    std::map<std::string, SyncHandler> sync_handlers_;
    std::map<std::string, HomingMoveHandler> homing_move_handlers_;
    std::map<std::string, HomeRailsHandler> home_rails_handlers_;

    std::function<void()> pass_step_;
    const ModuleLoader* module_loader_ = nullptr;
    std::map<std::string, void*> registry_;
    std::vector<std::shared_ptr<void>> owned_;
};

// The process's Printer, created on first use (safe against concurrent first calls).
Printer* get_printer();

// Builds the event key of one module instance: "event:number", and for a module
// that can exist several times, "event:number:section", so that the handlers of
// every instance run (only the key's prefix is compared when an event is sent).
std::string event_key(const std::string& event, int module_number, const std::string& section = "");
