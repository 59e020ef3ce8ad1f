/*
 * Answers spidev requests from an accelerometer chip kept in this process for each bus number. A
 * message request finds the bus's record, builds its chip if there is none, passes the sent bytes
 * through the chip at the present monotonic time and copies the answer back. A new chip takes its
 * faults and samples either from a source set by a test or from the simulator, asked by text
 * requests over its control socket. The map of buses has its own lock, and each bus has another
 * for its state, held through a whole request.
 */
#include "sim/devices/spidev_stand_in.h"

#include "platform/clock.h"
#include "platform/device_path.h"
#include "sim/control_channel.h"
#include "sim/unix_line_request.h"

#include <cerrno>
#include <cstring>
#include <linux/spi/spidev.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// A reader on this machine may be held back far longer than a chip's FIFO
// lasts (tens of milliseconds under load, against 10 ms for 32 samples at
// 3200 Hz); the chip keeps this much more for it, so a busy development
// machine loses no samples. Losses are the lossy fault's to make.
constexpr double READER_SLACK = 1.0;  // seconds

// What one bus keeps between requests. With own_source set, the chip is built from source;
// otherwise the simulator is asked. The chip is null until a transfer needs it.
struct Bus {
    std::mutex lock;
    std::unique_ptr<SimAccelChip> chip;
    bool own_source = false;
    SimSpidevSource source;
    uint8_t mode = 0;
    uint32_t speed = 500000;
};

// Guards the map only. Where both locks are held, this one is taken before a bus's own; the
// reverse order could deadlock with sim_spidev_reset.
std::mutex buses_lock;
std::map<int, std::shared_ptr<Bus>> buses;

// Finds the bus's record, making it on first use. The map's lock is released on return, so the
// caller takes the bus's lock without holding both.
std::shared_ptr<Bus> bus_of(int bus)
{
    std::lock_guard<std::mutex> guard(buses_lock);
    std::shared_ptr<Bus>& entry = buses[bus];
    if (entry == nullptr)
        entry = std::make_shared<Bus>();
    return entry;
}

std::string bus_name(int bus)
{
    return "spidev" + std::to_string(bus) + ".0";
}

std::string ask_simulator(const std::string& request)
{
    return unix_line_request(device_path(SIM_CONTROL_SOCKET), request, 2000);
}

// "type=1 wrong_id=0 silent=0 lossy=0"; false when the simulator has no chip there.
bool simulator_chip(int bus, int* type, SimAccelFaults* faults)
{
    const std::string answer = ask_simulator("accel-info " + bus_name(bus));
    // Matches only at the start of the answer, so an empty answer or an error text counts as no
    // chip.
    if (answer.rfind("type=", 0) != 0)
        return false;
    std::istringstream words(answer);
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        // For "type=2" the equals sign is at 4, the key is "type" and the number is read from "2".
        // Unknown keys are passed over, and a fault not mentioned keeps the caller's value.
        const int value = std::atoi(word.c_str() + equals + 1);
        if (key == "type")
            *type = value;
        else if (key == "wrong_id")
            faults->wrong_id = value != 0;
        else if (key == "silent")
            faults->silent = value != 0;
        else if (key == "lossy")
            faults->lossy = value != 0;
    }
    return true;
}

// Fetches count samples of three values each into out, which must have room for count * 3: 32
// samples take 96 numbers. A short or unreadable answer gives false, with the values before it
// already stored.
bool simulator_samples(int bus, double first_time, double period, int count, int16_t* out)
{
    char request[128];
    // Nine decimals keep short periods exact enough: at 3200 Hz the period is sent as 0.000312500.
    std::snprintf(request, sizeof request, "accel-samples %s %.9f %.9f %d", bus_name(bus).c_str(), first_time, period,
                  count);
    const std::string answer = ask_simulator(request);
    std::istringstream numbers(answer);
    for (int i = 0; i < count * 3; ++i) {
        long value = 0;
        if (!(numbers >> value))
            return false;
        out[i] = static_cast<int16_t>(value);
    }
    return true;
}

// The bus's chip, made on first use. Caller holds the bus's lock.
SimAccelChip* chip_of(int number, Bus& bus)
{
    if (bus.chip != nullptr)
        return bus.chip.get();
    // A source set by a test is used without asking the simulator. Its registers are written last,
    // before the chip sees any transfer.
    if (bus.own_source) {
        bus.chip = std::make_unique<SimAccelChip>(bus.source.type);
        bus.chip->set_reader_slack(READER_SLACK);
        bus.chip->set_faults(bus.source.faults);
        bus.chip->set_source(bus.source.samples);
        for (const auto& entry : bus.source.registers)
            bus.chip->set_register(entry.first, static_cast<uint8_t>(entry.second));
        return bus.chip.get();
    }
    int type = 1;
    SimAccelFaults faults;
    // The failure is not remembered: the bus stays without a chip and the next transfer asks
    // again, so a simulator started later is still found.
    if (!simulator_chip(number, &type, &faults))
        return nullptr;
    bus.chip = std::make_unique<SimAccelChip>(type);
    SimAccelChip* chip = bus.chip.get();
    chip->set_reader_slack(READER_SLACK);
    chip->set_faults(faults);
    // The bus number is captured by value because the function is called long after this one has
    // returned.
    chip->set_source([number](double first_time, double period, int count, int16_t* out) {
        return simulator_samples(number, first_time, period, count, out);
    });
    // Faults set at run time take hold at the next measurement.
    chip->set_on_measure([number, chip] {
        // Only the faults are taken over; a changed type waits until the chip is built anew. When
        // the simulator does not answer, the faults stay as they were.
        int now_type = 1;
        SimAccelFaults now_faults;
        if (simulator_chip(number, &now_type, &now_faults))
            chip->set_faults(now_faults);
    });
    return chip;
}

} // namespace

int sim_spidev_bus(const char* device)
{
    if (std::strcmp(device, "/dev/spidev0.0") == 0)
        return 0;
    if (std::strcmp(device, "/dev/spidev1.0") == 0)
        return 1;
    return -1;
}

int sim_spidev_ioctl(int number, unsigned long request, void* arg)
{
    std::shared_ptr<Bus> bus = bus_of(number);
    std::lock_guard<std::mutex> guard(bus->lock);
    switch (request) {
    case SPI_IOC_WR_MODE:
        bus->mode = *static_cast<uint8_t*>(arg);
        return 0;
    case SPI_IOC_RD_MODE:
        *static_cast<uint8_t*>(arg) = bus->mode;
        return 0;
    case SPI_IOC_RD_BITS_PER_WORD:
        *static_cast<uint8_t*>(arg) = 8;
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        bus->speed = *static_cast<uint32_t*>(arg);
        return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        *static_cast<uint32_t*>(arg) = bus->speed;
        return 0;
    default:
        break;
    }
    // The request number encodes the size of the transfer array, so a message of two or more
    // transfers has another number and is refused here.
    if (request != SPI_IOC_MESSAGE(1)) {
        errno = EINVAL;
        return -1;
    }
    const spi_ioc_transfer* message = static_cast<const spi_ioc_transfer*>(arg);
    const int length = static_cast<int>(message->len);
    // The kernel's structure holds the buffer addresses as 64-bit integers, hence the casts by way
    // of uintptr_t.
    const uint8_t* send = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(message->tx_buf));
    uint8_t* receive = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(message->rx_buf));
    // The buffers may be one: the bytes to send are taken first.
    std::vector<uint8_t> out(send, send + length);
    // Filled with zeros first: with no chip on the bus this is what the reader gets, and the call
    // still returns the full length.
    std::vector<uint8_t> in(static_cast<size_t>(length), 0);
    if (SimAccelChip* chip = chip_of(number, *bus))
        chip->transfer(out.data(), in.data(), length, monotonic_seconds());
    std::memcpy(receive, in.data(), static_cast<size_t>(length));
    return length;
}

// The old chip is dropped together with its counts; the next transfer builds one from the new
// source, or asks the simulator if the samples function is empty.
void sim_spidev_set_source(int number, const SimSpidevSource& source)
{
    std::shared_ptr<Bus> bus = bus_of(number);
    std::lock_guard<std::mutex> guard(bus->lock);
    bus->own_source = static_cast<bool>(source.samples);
    bus->source = source;
    bus->chip.reset();
}

// Does not build a chip: a bus without one reports the default zeros. The counts belong to the
// chip and start again whenever it is replaced.
SimSpidevStats sim_spidev_stats(int number)
{
    std::shared_ptr<Bus> bus = bus_of(number);
    std::lock_guard<std::mutex> guard(bus->lock);
    SimSpidevStats stats;
    if (bus->chip != nullptr) {
        stats.delivered = bus->chip->delivered();
        stats.sums = bus->chip->delivered_sums();
        stats.overflows = bus->chip->overflows();
        stats.measuring = bus->chip->measuring();
        stats.writes = bus->chip->writes();
    }
    return stats;
}

// The bus records stay in the map, with their mode and speed, since a request may still hold one.
// Taking each bus's lock waits for a request in progress to end.
void sim_spidev_reset()
{
    std::lock_guard<std::mutex> guard(buses_lock);
    for (auto& entry : buses) {
        std::lock_guard<std::mutex> bus_guard(entry.second->lock);
        entry.second->chip.reset();
        entry.second->own_source = false;
        entry.second->source = SimSpidevSource{};
    }
}
