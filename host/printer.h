// The printer host: owns every module for the life of the process, finds
// modules by name (each folder's modules.h offers typed accessors for its
// own), keeps the core's own parts and the interfaces the core drives, carries
// the event handlers, the shutdown state and the command flags through which
// other threads wake the host thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

class Reactor;
class GCodeDispatch;
class GCodeIO;
class ConfigFile;
class ToolHeadInterface;
class GCodeMove;
class CommandController;
class ArcSupport;
class PartFan;
struct ModuleLoader;

// What the registry holds of a module: its address and the type it was
// registered as, so that a lookup can check the type it asks for.
class ModuleRef {
public:
    ModuleRef() = default;
    ModuleRef(std::nullptr_t) {}
    template <typename T>
    ModuleRef(T* object) : object_(object), type_(object != nullptr ? &typeid(T) : nullptr)
    {
    }
    void* object() const { return object_; }
    const std::type_info* type() const { return type_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    void* object_ = nullptr;
    const std::type_info* type_ = nullptr;
};

// Holds a type out of template argument deduction: the event's argument
// types are named at the call, and a lambda converts to the handler.
template <typename T>
struct NonDeduced {
    using type = T;
};

class Printer {
public:
    using PlainHandler = std::function<void()>;
    using IntHandler = std::function<void(int)>;
    using TimeHandler = std::function<void(double)>;
    using SyncHandler = std::function<void(double, double, double)>;
    // The handler of an event whose arguments are of the modules' own types.
    template <typename... Args>
    using ArgsHandler = std::function<void(Args...)>;

    Printer();
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // The core's own parts, and the interfaces of upper floors the core
    // drives; null while they do not exist. Each setter returns its argument.
    Reactor* reactor() const { return reactor_; }
    Reactor* set_reactor(Reactor* reactor) { return reactor_ = reactor; }
    GCodeDispatch* gcode() const { return gcode_; }
    GCodeDispatch* set_gcode(GCodeDispatch* gcode) { return gcode_ = gcode; }
    GCodeIO* gcode_io() const { return gcode_io_; }
    GCodeIO* set_gcode_io(GCodeIO* gcode_io) { return gcode_io_ = gcode_io; }
    // The printer configuration and the protected one.
    ConfigFile* configfile() const { return configfile_; }
    ConfigFile* set_configfile(ConfigFile* config) { return configfile_ = config; }
    ConfigFile* unmodifiable() const { return unmodifiable_; }
    ConfigFile* set_unmodifiable(ConfigFile* config) { return unmodifiable_ = config; }
    GCodeMove* gcode_move() const { return gcode_move_; }
    GCodeMove* set_gcode_move(GCodeMove* gcode_move) { return gcode_move_ = gcode_move; }
    ArcSupport* gcode_arcs() const { return gcode_arcs_; }
    ArcSupport* set_gcode_arcs(ArcSupport* arcs) { return gcode_arcs_ = arcs; }
    CommandController* command_controller() const { return command_controller_; }
    CommandController* set_command_controller(CommandController* controller)
    {
        return command_controller_ = controller;
    }
    ToolHeadInterface* toolhead() const { return toolhead_; }
    ToolHeadInterface* set_toolhead(ToolHeadInterface* toolhead) { return toolhead_ = toolhead; }
    // The part-cooling fan's output, which the touch screen's fan queue sets.
    PartFan* part_fan() const { return part_fan_; }
    PartFan* set_part_fan(PartFan* fan) { return part_fan_ = fan; }

    // Builds the printer's reactor, owned by the Printer, whose yield_until
    // and walks give way to a pending shutdown (the next pass runs it).
    Reactor* make_reactor();
    bool is_shutdown() const { return shutdown_.load(); }
    std::string start_arg(const std::string& name) const;

    // Module registry: every module under its name (a section's module under
    // the section's name), with the type it was registered as.
    template <typename T>
    void register_module(const std::string& name, T* object)
    {
        register_ref(name, ModuleRef(object));
    }
    void register_ref(const std::string& name, ModuleRef module);
    bool has_module(const std::string& name) const;
    void remove_module(const std::string& name);
    // The module registered under the name as a T; null when there is none.
    // A module registered as another type is a fault of the program and
    // throws std::logic_error: this is the one place a module's type is cast.
    template <typename T>
    T* lookup_module(const std::string& name) const
    {
        return static_cast<T*>(checked_module(name, typeid(T)));
    }
    // Every module of type T whose name begins with the prefix, in the order
    // they were registered.
    template <typename T>
    std::vector<std::pair<std::string, T*>> lookup_modules(const std::string& prefix) const
    {
        std::vector<std::pair<std::string, T*>> found;
        for (const std::string& name : names_with_prefix(prefix))
            found.emplace_back(name, lookup_module<T>(name));
        return found;
    }
    // The table the loader builds modules from (owned by the process entry);
    // without one, no section creates a module.
    void set_module_loader(const ModuleLoader* loader) { module_loader_ = loader; }
    ModuleRef create_module(const std::string& section);
    // The module of the section as a T, made first when it does not exist.
    template <typename T>
    T* create_module_as(const std::string& section)
    {
        create_module(section);
        return lookup_module<T>(section);
    }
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
    // An event whose handlers take the modules' own types (the homing moves
    // and rails, say): a handler is stored for its exact argument types, and
    // sending reaches the handlers stored with the same types.
    template <typename... Args>
    void on_event_with(const std::string& key, typename NonDeduced<ArgsHandler<Args...>>::type handler)
    {
        typed_handlers<Args...>().emplace(key, std::move(handler));
    }
    void emit_event(const std::string& name);
    void emit_event_int(const std::string& name, int value);
    void emit_event_time(const std::string& name, double time);
    void emit_event_sync(const std::string& name, double a, double b, double c);
    template <typename... Args>
    void emit_event_with(const std::string& name, typename NonDeduced<Args>::type... args)
    {
        auto& handlers = typed_handlers<Args...>();
        for (auto it = handlers.lower_bound(name); it != handlers.end() && it->first.compare(0, name.size(), name) == 0;
             ++it)
            it->second(args...);
    }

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

private:
    template <typename... Args>
    std::map<std::string, ArgsHandler<Args...>>& typed_handlers()
    {
        std::shared_ptr<void>& slot = typed_handlers_[std::type_index(typeid(ArgsHandler<Args...>))];
        if (!slot)
            slot = std::make_shared<std::map<std::string, ArgsHandler<Args...>>>();
        return *static_cast<std::map<std::string, ArgsHandler<Args...>>*>(slot.get());
    }
    void* checked_module(const std::string& name, const std::type_info& type) const;
    std::vector<std::string> names_with_prefix(const std::string& prefix) const;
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
    // One map of handlers per argument types, keyed by the handler's type.
    std::map<std::type_index, std::shared_ptr<void>> typed_handlers_;

    std::function<void()> pass_step_;
    const ModuleLoader* module_loader_ = nullptr;
    std::map<std::string, ModuleRef> registry_;
    std::vector<std::string> registration_order_;

    Reactor* reactor_ = nullptr;
    GCodeDispatch* gcode_ = nullptr;
    GCodeIO* gcode_io_ = nullptr;
    ConfigFile* configfile_ = nullptr;
    ConfigFile* unmodifiable_ = nullptr;
    GCodeMove* gcode_move_ = nullptr;
    ArcSupport* gcode_arcs_ = nullptr;
    CommandController* command_controller_ = nullptr;
    ToolHeadInterface* toolhead_ = nullptr;
    PartFan* part_fan_ = nullptr;
    std::vector<std::shared_ptr<void>> owned_;
};

// The process's Printer, created on first use (safe against concurrent first calls).
Printer* get_printer();

// Builds the event key of one module instance: "event:number", and for a module
// that can exist several times, "event:number:section", so that the handlers of
// every instance run (only the key's prefix is compared when an event is sent).
std::string event_key(const std::string& event, int module_number, const std::string& section = "");
