// The module loader: configuration sections become module objects through the
// installed table, and the build sequence of the printer host.
#include "host/printer.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/module_loader.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "platform/clock.h"
#include "platform/string_helpers.h"

ModuleRef Printer::create_module(const std::string& section)
{
    auto existing = registry_.find(section);
    if (existing != registry_.end())
        return existing->second;
    std::vector<std::string> words = string_split(section, " ");
    if (words.empty() || module_loader_ == nullptr)
        return nullptr;
    for (const ModuleLoaderEntry& entry : module_loader_->entries) {
        if (words[0] != entry.first_word)
            continue;
        ModuleRef module = entry.create(*this, section);
        register_ref(section, module);
        return module;
    }
    return nullptr;
}

void Printer::load_config_modules()
{
    if (module_loader_ == nullptr)
        return;
    module_loader_->load_before_sections(*this);
    for (const std::string& section : configfile_->sections_with_prefix(""))
        create_module(section);
    if (module_loader_->load_after_sections != nullptr)
        module_loader_->load_after_sections(*this);
}

void Printer::setup()
{
    make_reactor();
    gcode_ = make<GCodeDispatch>(*this);
    gcode_io_ = make<GCodeIO>(*this);
    register_module("gcode", gcode_);
    register_module("gcode_io", gcode_io_);
    load_config_modules();
    // Arcs and pause/resume exist whether or not the configuration has
    // their sections.
    create_module("gcode_arcs");
    create_module("pause_resume");
    emit_event("found");
    emit_event("open");
    emit_event("start");
    create_module("command_controller");
    // The first clock check; the tool head repeats it about once a second.
    if (toolhead_ != nullptr)
        toolhead_->stats(monotonic_seconds());
}
