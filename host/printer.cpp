#include "host/printer.h"

#include "host/command_controller.h"
#include "host/reactor.h"

#include <cstdio>
#include <exception>
#include <mutex>

Printer::Printer() : host_thread_(std::this_thread::get_id()) {}

Printer::~Printer()
{
    // Newest first: a module may still use what was built before it.
    while (!owned_.empty())
        owned_.pop_back();
}

std::string Printer::start_arg(const std::string& /*name*/) const
{
    return "";
}

void* Printer::find_module(const std::string& name) const
{
    auto found = registry_.find(name);
    return found == registry_.end() ? nullptr : found->second;
}

void Printer::register_module(const std::string& name, void* object)
{
    if (registry_.count(name) != 0) {
        std::printf("Printer object %salready add\n", name.c_str());
        std::fflush(stdout);
    }
    registry_[name] = object;
}

Reactor* Printer::make_reactor()
{
    modules.reactor = make<Reactor>();
    modules.reactor->set_stop_query([this] { return shutdown_pending(); });
    return modules.reactor;
}

void Printer::run_host_pass(double eventtime)
{
    if (shutdown_request_.load() && !is_shutdown())
        run_shutdown_path();
    try {
        if (pass_step_)
            pass_step_();
        modules.reactor->run_due_timers(true, eventtime);
    } catch (const std::exception& error) {
        // A fault in a timer stops the machine with its text; the process
        // and its screen stay up to report it.
        enter_shutdown_with_reason(error.what());
    }
    if (modules.command_controller != nullptr)
        modules.command_controller->wake_flagged_timers();
}

Printer* get_printer()
{
    static Printer* printer = new Printer();
    return printer;
}

std::string event_key(const std::string& event, int module_number, const std::string& section)
{
    std::string key = event + ":" + std::to_string(module_number);
    if (!section.empty())
        key += ":" + section;
    return key;
}
