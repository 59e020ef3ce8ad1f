// TMC2209 driver modules built from configuration text on an MCU whose link
// is never opened, their UART buses wired straight into the simulator's
// drivers (one wire per UART pin, every request recorded), a dispatcher
// ready for the drivers' commands and a tool head whose queue ends at a set
// print time. Header only: the test programs that use it link the drivers
// and the simulator.
#pragma once

#include "drivers/modules.h"
#include "drivers/tmc2209.h"
#include "drivers/tmc_uart_buses.h"
#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "sim/tmc_uart_module.h"
#include "tests/support/offline_mcu.h"
#include "tests/support/queue_end_toolhead.h"
#include "tests/support/sim_tmc_wire.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A datagram as the driver received it: its register and whether it wrote.
struct TmcRequest {
    uint8_t reg;
    bool write;
};

struct TmcDriverPrinter : OfflineMcu {
    SimTmcDrivers sim;
    std::map<std::string, SimTmcWire*> wires;  // by UART pin
    QueueEndToolHead toolhead;

    // Loads "[mcu]" and the sections and builds a driver module for every
    // "tmc2209" section, in order (a ConfigError propagates).
    void build(const std::string& sections)
    {
        start("[mcu]\n\n" + sections);
        printer.set_reactor(printer.make<Reactor>());
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
        make_tmc_uart_buses(printer)->set_wire_factory(
            [this](MCU&, const std::string& pin, int, commandqueue*, const std::vector<int>&) {
                auto wire = std::make_unique<SimTmcWire>(sim, pin);
                wires[pin] = wire.get();
                return std::unique_ptr<TMCUartWire>(std::move(wire));
            });
        for (const std::string& section : config->sections_with_prefix("tmc2209 "))
            printer.register_ref(section, load_tmc2209(printer, section));
        printer.emit_event("start");  // the commands are usable when ready
    }
    TMC2209& driver(const std::string& name) { return *printer.lookup_module<TMC2209>("tmc2209 " + name); }
    SimTmc2209& sim_driver(int address, const std::string& pin = "PA9") { return sim.driver(pin, address); }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }

    // The requests on a pin's wire from `from` on, without the IFCNT reads
    // that confirm the writes.
    std::vector<TmcRequest> requests(const std::string& pin = "PA9", size_t from = 0) const
    {
        std::vector<TmcRequest> out;
        const std::vector<std::string>& all = wires.at(pin)->requests;
        for (size_t i = from; i < all.size(); ++i) {
            const bool write = all[i].size() == 10;
            auto datagram = sim_tmc_unframe(all[i], write ? 8 : 4);
            if (!datagram)
                continue;
            const uint8_t reg = static_cast<uint8_t>((*datagram)[2]) & 0x7F;
            if (!write && reg == 0x02)
                continue;
            out.push_back(TmcRequest{reg, write});
        }
        return out;
    }
    size_t request_count(const std::string& pin = "PA9") const { return wires.at(pin)->requests.size(); }
};

// The stepper sections the driver sections need (rotation distance 40, 200
// full steps, 16 microsteps: 0.0125 mm a microstep).
inline std::string tmc_stepper_sections(const std::string& extra_x = "")
{
    std::string text;
    for (const char* name : {"stepper_x", "stepper_y"})
        text += std::string("[") + name + "]\nrotation_distance: 40\nfull_steps_per_rotation: 200\nmicrosteps: 16\n" +
                (std::string(name) == "stepper_x" ? extra_x : "") + "\n";
    return text;
}
