// mcu-sim: the firmware simulator program. See sim_usage() for its options.
#include "sim/echo_consumer.h"
#include "sim/ring_end.h"
#include "sim/sim_loop.h"
#include "sim/sim_options.h"
#include "sim/tty_end.h"

#include "platform/device_path.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Takes every byte and does nothing with it (until the block protocol runs here).
class DiscardConsumer : public ByteConsumer {
public:
    size_t consume(LinkEnd&, const uint8_t*, size_t length, double) override { return length; }
};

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
    sim_loop_install_signals();

    std::vector<std::unique_ptr<LinkEnd>> links;
    std::vector<std::unique_ptr<ByteConsumer>> consumers;
    if (options.ring) {
        auto ring = std::make_unique<RingEnd>();
        if (!ring->open(&error)) {
            std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
            return 1;
        }
        links.push_back(std::move(ring));
    }
    if (!options.tty.empty()) {
        auto tty = std::make_unique<TtyEnd>(options.tty);
        if (!tty->open(&error)) {
            std::fprintf(stderr, "mcu-sim: %s\n", error.c_str());
            return 1;
        }
        links.push_back(std::move(tty));
    }
    std::vector<LinkEnd*> loop_links;
    for (auto& link : links) {
        if (options.echo)
            consumers.push_back(std::make_unique<EchoConsumer>());
        else
            consumers.push_back(std::make_unique<DiscardConsumer>());
        link->set_consumer(consumers.back().get());
        loop_links.push_back(link.get());
    }
    std::printf("mcu-sim ready\n");
    std::fflush(stdout);
    run_sim_loop(loop_links);
    std::printf("mcu-sim stopped\n");
    std::fflush(stdout);
    return 0;
}
