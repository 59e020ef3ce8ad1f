// mcu-sim: the firmware simulator program. See sim_usage() for its options.
#include "sim/block_protocol.h"
#include "sim/echo_consumer.h"
#include "sim/firmware_handler.h"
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
    std::unique_ptr<LinkEnd> end;
    std::unique_ptr<MessageHandler> handler;
    std::unique_ptr<BlockProtocol> protocol;
    std::unique_ptr<EchoConsumer> echo;
};

std::unique_ptr<MessageHandler> make_handler(const SimOptions& options, const LinkEnd& end, MessageTrace* trace,
                                             double start_time)
{
    const std::string& name = options.handler;
    if (name == "sequence")
        return std::make_unique<SequenceHandler>();
    if (name == "silent")
        return std::make_unique<SilentHandler>();
    // The MCU behind each link counts at the rate its transport names.
    bool ring = std::string(end.name()) == "ring";
    double clock_freq = ring ? get_kbuf_transport()->clock_freq : get_usb_serial_transport()->clock_freq;
    return std::make_unique<FirmwareHandler>(end.name(), clock_freq, start_time, trace, options.firmware);
}

void serve(ServedLink* link, const SimOptions& options, MessageTrace* trace, double start_time)
{
    if (options.echo) {
        link->echo = std::make_unique<EchoConsumer>();
        link->end->set_consumer(link->echo.get());
        return;
    }
    link->handler = make_handler(options, *link->end, trace, start_time);
    link->protocol = std::make_unique<BlockProtocol>(*link->handler, options.faults);
    link->end->set_consumer(link->protocol.get());
}

}  // namespace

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
    if (!options.root.empty())
        ::setenv("PRINTER_ROOT", options.root.c_str(), 1);
    if (!device_root_is_simulated()) {
        std::fprintf(stderr, "mcu-sim: no device root: set PRINTER_ROOT or pass --root\n");
        return 2;
    }
    MessageTrace trace;
    if (!options.trace.empty() && !trace.open(options.trace, &error)) {
        std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
        return 1;
    }
    sim_loop_install_signals();
    const double start_time = monotonic_seconds();

    std::vector<ServedLink> links;
    if (options.ring) {
        auto ring = std::make_unique<RingEnd>();
        if (!ring->open(&error)) {
            std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
            return 1;
        }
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
    std::vector<LinkEnd*> loop_links;
    for (ServedLink& link : links) {
        serve(&link, options, &trace, start_time);
        loop_links.push_back(link.end.get());
    }
    std::printf("mcu-sim ready\n");
    std::fflush(stdout);
    run_sim_loop(loop_links);
    for (const ServedLink& link : links) {
        if (link.protocol != nullptr)
            link.protocol->print_summary(stdout, link.end->name());
    }
    std::printf("mcu-sim stopped\n");
    std::fflush(stdout);
    return 0;
}
