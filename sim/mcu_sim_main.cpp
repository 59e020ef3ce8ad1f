// mcu-sim: the firmware simulator program. See sim_usage() for its options.
#include "sim/adc_module.h"
#include "sim/bus_module.h"
#include "sim/tmc_uart_module.h"
#include "sim/counter_module.h"
#include "sim/block_protocol.h"
#include "sim/control_channel.h"
#include "sim/echo_consumer.h"
#include "sim/firmware_handler.h"
#include "sim/machine/machine_description.h"
#include "sim/machine_commands.h"
#include "sim/motion_module.h"
#include "sim/output_module.h"
#include "sim/output_offload.h"
#include "sim/position_recorder.h"
#include "sim/realtime_claim.h"
#include "sim/ring_end.h"
#include "sim/sequence_handler.h"
#include "sim/sim_loop.h"
#include "sim/sim_options.h"
#include "sim/tty_end.h"

#include "platform/clock.h"
#include "mcu/ring/transport.h"
#include "platform/device_path.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// One served link with what runs on it.
struct ServedLink {
    // Members are destroyed in reverse order, so the protocol goes before the handler it was built
    // on, and the link end, which was given a bare pointer to its consumer, goes last. An echo
    // link fills only end and echo, other links end, handler and protocol.
    std::unique_ptr<LinkEnd> end;
    std::unique_ptr<MessageHandler> handler;
    std::unique_ptr<BlockProtocol> protocol;
    std::unique_ptr<EchoConsumer> echo;
};

// What the firmware of every link shares: the machine, the trace and the
// file of the output timeline.
struct FirmwareShared {
    // Borrowed pointers: main owns the machine and the trace and closes the file. The file is null
    // when no timeline was asked for.
    MachineModel* machine;
    MessageTrace* trace;
    FILE* outputs;
};

// Builds what answers the messages of one link. "sequence" and "silent" return early and never
// touch the machine; every other name gives the full firmware with its modules.
std::unique_ptr<MessageHandler> make_handler(const SimOptions& options, const LinkEnd& end, const FirmwareShared& shared,
                                             double start_time)
{
    const std::string& name = options.handler;
    if (name == "sequence")
        return std::make_unique<SequenceHandler>();
    if (name == "silent")
        return std::make_unique<SilentHandler>();
    // The MCU behind each link counts at the rate, and has the constants, its transport names.
    bool ring = std::string(end.name()) == "ring";
    const TransportDescriptor* transport = ring ? get_kbuf_transport() : get_usb_serial_transport();
    FirmwareOptions firmware_options = options.firmware;
    // These two replace whatever the options held, in a copy, so each link gets the values of its
    // own transport.
    firmware_options.pwm_scale = transport->pwm_clock_freq;
    firmware_options.adc_max = transport->adc_max;
    auto firmware = std::make_unique<FirmwareHandler>(end.name(), transport->clock_freq, start_time, shared.trace,
                                                      firmware_options);
    // The machine tells its chips apart by link: the ring by the word "ring", a serial link by its
    // device path.
    firmware->attach_machine(shared.machine, shared.machine->chip_of_link(ring ? "ring" : options.tty));
    auto outputs = std::make_unique<OutputModule>(firmware_options.step_grace);
    // Has to come before the move below, which leaves `outputs` empty.
    outputs->timeline().write_to(shared.outputs, end.name());
    firmware->add_module(std::move(outputs));
    firmware->add_module(std::make_unique<AdcModule>());
    firmware->add_module(std::make_unique<MotionModule>(firmware_options.move_slots, firmware_options.step_grace));
    firmware->add_module(std::make_unique<BusModule>());
    firmware->add_module(std::make_unique<CounterModule>());
    firmware->add_module(std::make_unique<TmcUartModule>(firmware_options.tmc_faults));
    return firmware;
}

// Chooses what consumes the bytes of a link. The end gets a bare pointer while the ServedLink
// keeps ownership, so the link must stay alive as long as its end is polled.
void serve(ServedLink* link, const SimOptions& options, const FirmwareShared& shared, double start_time)
{
    if (options.echo) {
        link->echo = std::make_unique<EchoConsumer>();
        link->end->set_consumer(link->echo.get());
        return;
    }
    link->handler = make_handler(options, *link->end, shared, start_time);
    // The USB serial MCU acknowledges a block once its commands have run.
    const bool serial = std::string(link->end->name()) == "tty";
    link->protocol = std::make_unique<BlockProtocol>(*link->handler, options.faults, serial);
    link->end->set_consumer(link->protocol.get());
}

// The machine from the printer's configuration and the simulator's file, with
// the faults both ask for; false with *error when it cannot be built.
bool build_machine(const SimOptions& options, double start_time, std::unique_ptr<MachineModel>* machine,
                   std::string* error)
{
    // Faults from the machine file are applied first and those of the command line second, so
    // where both set the same fault the command line has the last word. All of them take effect at
    // the start time.
    MachineDescription description;
    if (!load_machine_description(options.machine_file, &description, error))
        return false;
    *machine = std::make_unique<MachineModel>(description, start_time, get_kbuf_transport()->adc_max);
    for (const auto& fault : description.faults) {
        // The prefix tells the user that the bad fault came from the file and not from an option.
        if (!apply_machine_fault(**machine, fault.first, fault.second, start_time, error)) {
            *error = "machine file: " + *error;
            return false;
        }
    }
    for (const MachineFaultRequest& request : options.machine_faults) {
        if (!(*machine)->set_fault(request.fault, request.target, request.on, start_time, error))
            return false;
    }
    return true;
}

}  // namespace

// Sets everything up in order of dependence, runs the loop, then takes it down again. Exit code 2
// means the options, the device root or the machine description were not usable; 1 means a file,
// device or channel could not be opened or the output thread not started; 0 is help or a normal
// stop.
int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    if (!parse_sim_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "mcu-sim: %s\n%s", error.c_str(), sim_usage().c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", sim_usage().c_str());
        return 0;
    }
    // Done before the check below and before any link is opened; the final 1 makes the option win
    // over a value already in the environment.
    if (!options.root.empty())
        ::setenv("PRINTER_ROOT", options.root.c_str(), 1);
    if (!device_root_is_simulated()) {
        std::fprintf(stderr, "mcu-sim: no device root: set PRINTER_ROOT or pass --root\n");
        return 2;
    }
    // Every file the loop writes goes through the output thread: the loop
    // never waits on the disk.
    OutputOffload offload;
    MessageTrace trace;
    if (!options.trace.empty()) {
        FILE* file = offload.open_file(options.trace, &error);
        if (file == nullptr) {
            std::fprintf(stderr, "mcu-sim: cannot write the trace %s: %s\n", options.trace.c_str(), error.c_str());
            return 1;
        }
        trace.adopt(file);
    }
    FILE* outputs = nullptr;
    // The file is opened only when a path was given; otherwise the pointer stays null and no error
    // is raised.
    if (!options.outputs.empty() && (outputs = offload.open_file(options.outputs, &error)) == nullptr) {
        std::fprintf(stderr, "mcu-sim: cannot write the output timeline %s: %s\n", options.outputs.c_str(),
                     error.c_str());
        return 1;
    }
    sim_loop_install_signals();
    // One start time is shared by the machine, the firmware of every link and the position
    // recorder, so their clocks have a common origin.
    const double start_time = monotonic_seconds();
    std::unique_ptr<MachineModel> machine;
    if (!build_machine(options, start_time, &machine, &error)) {
        std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
        return 2;
    }
    // The callback holds a reference to `machine`, which is declared earlier and so outlives the
    // channel.
    ControlChannel control([&machine](const std::string& line, double now) {
        return run_machine_command(*machine, line, now);
    });
    if (!control.open(&error)) {
        std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
        return 1;
    }

    std::vector<ServedLink> links;
    if (options.ring) {
        auto ring = std::make_unique<RingEnd>();
        if (!ring->open(&error)) {
            std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
            return 1;
        }
        // Only the end exists at this point; serve() fills in the rest once all links are open.
        links.push_back(ServedLink{std::move(ring), nullptr, nullptr, nullptr});
    }
    if (!options.tty.empty()) {
        auto tty = std::make_unique<TtyEnd>(options.tty);
        if (!tty->open(&error)) {
            std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
            return 1;
        }
        links.push_back(ServedLink{std::move(tty), nullptr, nullptr, nullptr});
    }
    FILE* positions = nullptr;
    if (!options.positions.empty() && (positions = offload.open_file(options.positions, &error)) == nullptr) {
        std::fprintf(stderr, "mcu-sim: cannot write the carriage positions %s: %s\n", options.positions.c_str(),
                     error.c_str());
        return 1;
    }
    PositionRecorder recorder(*machine, positions, start_time);
    // Holds bare pointers, so the links must not be cleared until the loop has returned.
    std::vector<PollClient*> loop_clients{&control, &recorder};
    const FirmwareShared shared{machine.get(), &trace, outputs};
    for (ServedLink& link : links) {
        serve(&link, options, shared, start_time);
        loop_clients.push_back(link.end.get());
    }
    // Threads started from here on (the output thread) share the priority.
    const std::string processor = sim_claim_processor();
    const std::string memory = sim_claim_memory();
    // The streams are taken over first and the thread is started only if that worked.
    if (!offload.take_standard_streams(&error) || !offload.start(&error)) {
        std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", processor.c_str(), memory.c_str());
    // Printed once every link is open and served, and flushed so that a program waiting for this
    // line sees it even when stdout is a pipe.
    std::printf("mcu-sim ready\n");
    std::fflush(stdout);
    run_sim_loop(loop_clients);
    // Echo links have no protocol and so no summary. This must run before the links are cleared.
    for (const ServedLink& link : links) {
        if (link.protocol != nullptr)
            link.protocol->print_summary(stdout, link.end->name());
    }
    links.clear();  // the firmware goes before the file it writes to
    // The check is needed because fclose must not be given a null pointer.
    if (outputs != nullptr)
        std::fclose(outputs);
    if (positions != nullptr)
        std::fclose(positions);
    std::printf("mcu-sim stopped\n");
    std::fflush(stdout);
    // Comes last, after both files are closed and the final line is flushed, since that output
    // passes through the output thread.
    offload.finish();
    return 0;
}
