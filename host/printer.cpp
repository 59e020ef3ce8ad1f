#include "host/printer.h"

#include "host/command_controller.h"
#include "host/reactor.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <sched.h>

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

bool Printer::has_module(const std::string& name) const
{
    return registry_.count(name) != 0;
}

void Printer::register_ref(const std::string& name, ModuleRef module)
{
    if (registry_.count(name) != 0) {
        std::printf("Printer object %salready add\n", name.c_str());
        std::fflush(stdout);
    } else {
        registration_order_.push_back(name);
    }
    registry_[name] = module;
}

void Printer::remove_module(const std::string& name)
{
    if (registry_.erase(name) == 0)
        return;
    registration_order_.erase(std::find(registration_order_.begin(), registration_order_.end(), name));
}

void* Printer::checked_module(const std::string& name, const std::type_info& type) const
{
    auto found = registry_.find(name);
    if (found == registry_.end() || !found->second)
        return nullptr;
    if (*found->second.type() != type)
        throw std::logic_error("module \"" + name + "\" is a " + found->second.type()->name() + ", asked for as a " +
                               type.name());
    return found->second.object();
}

std::vector<std::string> Printer::names_with_prefix(const std::string& prefix) const
{
    std::vector<std::string> names;
    for (const std::string& name : registration_order_)
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    return names;
}

Reactor* Printer::make_reactor()
{
    reactor_ = make<Reactor>();
    reactor_->set_stop_query([this] { return shutdown_pending(); });
    return reactor_;
}

void Printer::run_host_pass(double eventtime)
{
    if (shutdown_request_.load() && !is_shutdown())
        run_shutdown_path();
    try {
        if (pass_step_)
            pass_step_();
        reactor_->run_due_timers(true, eventtime);
        reactor_->poll_fds(eventtime);
    } catch (const std::exception& error) {
        // A fault in a timer stops the machine with its text; the process
        // and its screen stay up to report it.
        enter_shutdown_with_reason(error.what());
    }
    if (command_controller_ != nullptr)
        command_controller_->wake_flagged_timers();
    // The host loop never sleeps; each pass ends by offering the processor to
    // any other thread that is ready (the link's threads, the screen, other
    // programs), which a loop that only spins keeps waiting on a busy core.
    // With nothing else ready the next pass follows at once.
    sched_yield();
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
