/*
 * Carries out bus commands against the devices the machine model offers. The configuration
 * commands only fill two maps keyed by object id; the machine's device is looked up again for each
 * message, so an accelerometer object may name its SPI object before that one exists. SPI messages
 * try the accelerometer model first and fall back to the scripted devices, while I2C messages go
 * to the scripted devices alone. A measurement is begun by the "09" handler, advanced by on_tick
 * and finished by stop_accelerometer, the last two sharing send_blocks and the object's running
 * sample index and block number.
 */
#include "sim/bus_module.h"

#include <algorithm>
#include <vector>

namespace {

// A parameter missing from the message reads as 0, the same as one sent as 0, so "09" without its
// "2" and "3" is taken as a stop. Values are cut to 32 bits, and a negative one wraps.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

// A missing parameter gives an empty string, which the handlers then pass on as zero bytes of
// data.
std::string bytes(const ParseResult& message, const char* name)
{
    auto found = message.string_params.find(name);
    return found == message.string_params.end() ? std::string() : found->second;
}

int oid_of(const ParseResult& message)
{
    return static_cast<int>(param(message, "id"));
}

void ignore(const ParseResult&, FirmwareContext&) {}

} // namespace

// Goes from the accelerometer object to its SPI object and from there to the chip select. A null
// here is not added to without_device_, which only device_of counts.
SimAccelerometer* BusModule::accelerometer_of(const Accelerometer& object, FirmwareContext& firmware)
{
    auto found = devices_.find(object.spi_oid);
    if (found == devices_.end() || !found->second.spi)
        return nullptr;
    return firmware.machine().accelerometer_at(firmware.chip(), found->second.cs_pin);
}

// Turns elapsed time into samples instead of keeping a timer, so late or uneven ticks lose
// nothing. At a rate of 1600, 13 ms after the start, 20 samples are made: two blocks of 8 go out,
// next_index stands at 16, and the other 4 wait for a later tick, or leave at once as a 24-byte
// block when rest is set.
void BusModule::send_blocks(int oid, Accelerometer& object, SimAccelerometer& chip, double time, bool rest,
                            FirmwareContext& firmware)
{
    constexpr int BLOCK_SAMPLES = 8;
    // The time test also keeps the conversion to unsigned below from seeing a negative product, as
    // when a stop comes before the start clock is reached.
    if (!object.measuring || object.rate <= 0.0 || time <= object.start_time)
        return;
    const uint64_t made = static_cast<uint64_t>((time - object.start_time) * object.rate);
    const double period = 1.0 / object.rate;
    int16_t counts[BLOCK_SAMPLES * 3];
    while (made > object.next_index) {
        const uint64_t left = made - object.next_index;
        if (left < BLOCK_SAMPLES && !rest)
            break;
        const int samples = static_cast<int>(std::min<uint64_t>(left, BLOCK_SAMPLES));
        // Sample 0 is complete one period after the start, hence the + 1; this matches made, which
        // reaches 1 at that same moment.
        chip.samples(object.start_time + (object.next_index + 1) * period, period, samples, counts);
        std::string bytes;
        for (int i = 0; i < samples * 3; ++i) {
            // Each count goes low byte first, in two's complement: -2 is sent as FE FF. The cast
            // to unsigned keeps the shift for the high byte from extending the sign.
            bytes += static_cast<char>(static_cast<uint16_t>(counts[i]) & 0xFF);
            bytes += static_cast<char>(static_cast<uint16_t>(counts[i]) >> 8);
            // Counts come in groups of three per sample, so i % 3 picks the axis the sum belongs
            // to.
            chip.sent_sums[static_cast<size_t>(i % 3)] += counts[i];
        }
        chip.sent += static_cast<uint64_t>(samples);
        firmware.report_bytes("adxl345_data id=" + std::to_string(oid) + " sequence=" + std::to_string(object.sequence),
                              {bytes});
        // The number is 16 bits wide and goes from 65535 back to 0. It counts blocks, short ones
        // included, while next_index counts samples.
        ++object.sequence;
        object.next_index += static_cast<uint64_t>(samples);
    }
}

// Ends a measurement, or repeats the end of the last one. A stuck object or one without a chip
// gets no answer, and neither does one that has had no completed measurement since its last start,
// as last_end is then empty.
void BusModule::stop_accelerometer(int oid, Accelerometer& object, FirmwareContext& firmware)
{
    SimAccelerometer* chip = accelerometer_of(object, firmware);
    if (chip == nullptr || object.stuck)
        return;
    if (object.measuring) {
        const double now = firmware.now();
        // This has to come before measuring is cleared, since send_blocks does nothing for an
        // object that is not measuring. It also brings sequence to its final value before the end
        // message quotes it.
        send_blocks(oid, object, *chip, now, true, firmware);
        object.measuring = false;
        // A register and the value 0 for it. For type 1 it is the register that the start command
        // set to 0x08.
        uint8_t stop[2] = {static_cast<uint8_t>(chip->spec().type == 1 ? 0x2D : 0x20), 0};
        uint8_t answer[2];
        chip->chip().transfer(stop, answer, 2, now);
        const uint64_t end1 = firmware.clock();
        // The second clock lies 20 microseconds after the first, about 400 ticks at 20 MHz. Both
        // are cut to 32 bits in the message, so the second can be the smaller number when the
        // clock wraps between them.
        const uint64_t end2 = end1 + static_cast<uint64_t>(firmware.clock_freq() * 20e-6);
        object.last_end = "adxl345_end id=" + std::to_string(oid) + " end1_clock=" +
                          std::to_string(static_cast<uint32_t>(end1)) + " end2_clock=" +
                          std::to_string(static_cast<uint32_t>(end2)) +
                          " limit_count=0 sequence=" + std::to_string(object.sequence);
    }
    if (!object.last_end.empty())
        firmware.answer(object.last_end);
}

// Runs the measurements forward. Objects waiting for their start clock are passed over, so a start
// set in the future reports nothing until the first tick at or after it.
void BusModule::on_tick(FirmwareContext& firmware)
{
    const double now = firmware.now();
    for (auto& entry : accelerometers_) {
        Accelerometer& object = entry.second;
        if (!object.measuring || object.stuck || now < object.start_time)
            continue;
        SimAccelerometer* chip = accelerometer_of(object, firmware);
        if (chip == nullptr)
            continue;
        // The start is reported once per measurement and before its first data block. The clocks
        // sent are those of this tick, whereas the samples are counted from start_time, which may
        // be slightly earlier.
        if (!object.started) {
            object.started = true;
            const uint64_t start1 = firmware.clock();
            const uint64_t start2 = start1 + static_cast<uint64_t>(firmware.clock_freq() * 20e-6);
            firmware.report("adxl345_start id=" + std::to_string(entry.first) + " start1_clock=" +
                            std::to_string(static_cast<uint32_t>(start1)) +
                            " start2_clock=" + std::to_string(static_cast<uint32_t>(start2)));
        }
        send_blocks(entry.first, object, *chip, now, false, firmware);
    }
}

// Measuring just ceases: no remaining samples, no end message and no write to the chip. Since the
// start emptied last_end, a later stop of that measurement is not answered either.
void BusModule::on_shutdown(FirmwareContext& firmware)
{
    (void)firmware;
    for (auto& entry : accelerometers_)
        entry.second.measuring = false;
}

// The object must have been configured for the bus the message uses; an SPI message naming an I2C
// object is counted as having no device, like one with an unknown id.
SimBusDevice* BusModule::device_of(const ParseResult& message, bool spi, FirmwareContext& firmware)
{
    auto found = devices_.find(oid_of(message));
    SimBusDevice* device = nullptr;
    if (found != devices_.end() && found->second.spi == spi) {
        const Device& object = found->second;
        device = spi ? firmware.machine().spi_device(firmware.chip(), object.cs_pin)
                     : firmware.machine().i2c_device(firmware.chip(), object.address);
    }
    if (device == nullptr)
        ++without_device_;
    return device;
}

void BusModule::add_commands(FirmwareCommandTable& table)
{
    // Configuring an id again replaces the earlier object. The pin is kept by name because the
    // machine's devices are looked up by pin name.
    table["config_spi"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                               devices_[oid_of(message)] = Device{true, firmware.pin_name(param(message, "pin")), 0};
                           },
                           false};
    table["config_spi_without_cs"] = {[this](const ParseResult& message, FirmwareContext&) {
                                          devices_[oid_of(message)] = Device{true, "", 0};
                                      },
                                      false};
    table["config_i2c"] = {[this](const ParseResult& message, FirmwareContext&) {
                               devices_[oid_of(message)] =
                                   Device{false, "", static_cast<int>(param(message, "address"))};
                           },
                           false};
    // Registered so that the table knows these messages, but they change no state.
    for (const char* name : {"spi_set_bus", "spi_set_software_bus", "config_spi_shutdown"})
        table[name] = {ignore, false};
    table["config_adxl345"] = {[this](const ParseResult& message, FirmwareContext&) {
                                   Accelerometer object;
                                   object.spi_oid = static_cast<int>(param(message, "spi_id"));
                                   accelerometers_[oid_of(message)] = object;
                               },
                               false};
    // Starts or stops a measurement. Only 0 in both parameters is a stop; a clock of 0 with
    // nonzero rest ticks is still a start.
    table["09"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       const int oid = oid_of(message);
                       auto found = accelerometers_.find(oid);
                       if (found == accelerometers_.end())
                           return;
                       Accelerometer& object = found->second;
                       const uint32_t clock = param(message, "2");
                       const uint32_t rest_ticks = param(message, "3");
                       if (clock == 0 && rest_ticks == 0) {
                           stop_accelerometer(oid, object, firmware);
                           return;
                       }
                       SimAccelerometer* chip = accelerometer_of(object, firmware);
                       if (chip == nullptr)
                           return;
                       // A silent chip gets no start report, no data and no end message. The mark
                       // stays until the object is configured again or a start finds the chip no
                       // longer silent.
                       if (chip->silent) {
                           object.stuck = true;
                           return;
                       }
                       // The MCU starts the ADXL345 itself; the LIS2DW12 measures once its CTRL1 is set.
                       const double now = firmware.now();
                       if (chip->spec().type == 1) {
                           uint8_t start[2] = {0x2D, 0x08};
                           uint8_t answer[2];
                           chip->chip().transfer(start, answer, 2, now);
                       }
                       object.measuring = true;
                       object.started = false;
                       object.stuck = false;
                       // The message carries the low 32 bits of the clock, so they are extended
                       // before being turned into a time. A clock already past starts now, which
                       // keeps samples from being made for time before the command.
                       object.start_time = std::max(now, firmware.time_at(firmware.extend_clock32(clock)));
                       // The rate is read from the chip once, here, so the host has to program it
                       // before the start; a change made during the measurement does not alter the
                       // sample count.
                       object.rate = chip->chip().programmed_rate();
                       object.next_index = 0;
                       object.sequence = 0;
                       object.last_end.clear();
                       // The chip's totals cover one measurement, so they begin again together
                       // with the object's own index and block number.
                       chip->sent = 0;
                       chip->sent_sums = {0, 0, 0};
                   },
                   false};
    // An SPI transfer always shifts bytes both ways; the ones the chip returns are dropped here,
    // where spi_transfer sends them back.
    table["spi_send"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                             if (SimAccelerometer* chip = spi_accelerometer(message, firmware)) {
                                 ++writes_;
                                 const std::string data = bytes(message, "data");
                                 std::vector<uint8_t> in(data.begin(), data.end()), out(data.size());
                                 chip->chip().transfer(in.data(), out.data(), static_cast<int>(in.size()),
                                                       firmware.now());
                                 return;
                             }
                             // Reached when no accelerometer answers at that chip select.
                             // device_of then finds the scripted device or counts the message as
                             // having none.
                             if (SimBusDevice* device = device_of(message, true, firmware)) {
                                 ++writes_;
                                 device->spi_send(bytes(message, "data"));
                             }
                         },
                         false};
    table["spi_transfer"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                 if (SimAccelerometer* chip = spi_accelerometer(message, firmware)) {
                                     // A chip that stopped answering leaves the MCU's read unanswered.
                                     if (chip->silent && chip->chip().measuring())
                                         return;
                                     ++transfers_;
                                     const std::string data = bytes(message, "data");
                                     std::vector<uint8_t> in(data.begin(), data.end()), out(data.size());
                                     chip->chip().transfer(in.data(), out.data(), static_cast<int>(in.size()),
                                                           firmware.now());
                                     firmware.answer_bytes("spi_transfer_response id=" +
                                                               std::to_string(oid_of(message)),
                                                           {std::string(out.begin(), out.end())});
                                     return;
                                 }
                                 SimBusDevice* device = device_of(message, true, firmware);
                                 if (device == nullptr)
                                     return;
                                 ++transfers_;
                                 firmware.answer_bytes("spi_transfer_response id=" + std::to_string(oid_of(message)),
                                                       {device->spi_transfer(bytes(message, "data"))});
                             },
                             false};
    table["i2c_write"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                              if (SimBusDevice* device = device_of(message, false, firmware)) {
                                  ++writes_;
                                  device->i2c_write(bytes(message, "data"));
                              }
                          },
                          false};
    table["i2c_read"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                             SimBusDevice* device = device_of(message, false, firmware);
                             if (device == nullptr)
                                 return;
                             ++transfers_;
                             firmware.answer_bytes("i2c_read_response id=" + std::to_string(oid_of(message)),
                                                   {device->i2c_read(bytes(message, "reg"), param(message, "read_len"))});
                         },
                         false};
    // A read, change and write back of the registers, counted as one write and no read. With bits
    // 0F 80 the length is 1: a register holding 3C becomes 30 after clearing and B0 after setting.
    // Setting comes last, so a bit named in both halves ends up set.
    table["i2c_modify_bits"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                    SimBusDevice* device = device_of(message, false, firmware);
                                    if (device == nullptr)
                                        return;
                                    // The first half of the bits clears, the second half sets, from the register on.
                                    std::string reg = bytes(message, "reg");
                                    std::string bits = bytes(message, "clear_set_bits");
                                    size_t length = bits.size() / 2;
                                    std::string value = device->i2c_read(reg, static_cast<uint32_t>(length));
                                    for (size_t i = 0; i < length; ++i)
                                        value[i] = static_cast<char>((static_cast<uint8_t>(value[i]) &
                                                                      ~static_cast<uint8_t>(bits[i])) |
                                                                     static_cast<uint8_t>(bits[length + i]));
                                    ++writes_;
                                    // The write begins with one register byte followed by the new
                                    // values. An empty reg writes from register 0.
                                    device->i2c_write((reg.empty() ? std::string(1, '\0') : reg.substr(0, 1)) + value);
                                },
                                false};
}

// Null means that the caller should try device_of, not that the message failed, so nothing is
// counted here.
SimAccelerometer* BusModule::spi_accelerometer(const ParseResult& message, FirmwareContext& firmware)
{
    auto found = devices_.find(oid_of(message));
    if (found == devices_.end() || !found->second.spi)
        return nullptr;
    // A device the simulator's file scripts at that chip select is what answers there.
    if (firmware.machine().spi_device(firmware.chip(), found->second.cs_pin) != nullptr)
        return nullptr;
    return firmware.machine().accelerometer_at(firmware.chip(), found->second.cs_pin);
}

// The old ids mean nothing in the next configuration, so both maps are emptied, which also ends
// running measurements without a message. The three counters are kept and add up across
// configurations.
void BusModule::on_new_configuration(FirmwareContext& firmware)
{
    (void)firmware;
    devices_.clear();
    accelerometers_.clear();
}

std::string BusModule::summary() const
{
    return std::to_string(transfers_) + " bus reads, " + std::to_string(writes_) + " bus writes, " +
           std::to_string(without_device_) + " bus messages without a device";
}
