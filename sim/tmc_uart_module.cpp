/*
 * Simulates TMC2209 stepper drivers on a single-wire UART, from the firmware command down to the
 * register file. A "41" command looks up the UART that "61" set up, and the transfer strips the
 * start and stop bits, picks the driver by address and select levels, and lets it check and act on
 * the datagram. The reply travels back framed and is scheduled after the time its bits need on the
 * wire. Drivers come into being on first use, take their faults from the option list at that
 * moment, and use up fault counts as requests arrive, so the order of requests decides which
 * replies are hit.
 */
#include "sim/tmc_uart_module.h"

#include <cstdio>

#include <cstdlib>

namespace {

// An absent field reads as 0, so a message without "id" refers to UART 0.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

std::string bytes_param(const ParseResult& message, const char* name)
{
    auto found = message.string_params.find(name);
    return found == message.string_params.end() ? std::string() : found->second;
}

constexpr uint8_t REQUEST_SYNC = 0xF5;
constexpr uint8_t REPLY_SYNC = 0x05;
constexpr uint8_t MASTER_ADDRESS = 0xFF;
constexpr uint8_t IFCNT_REGISTER = 0x02;

} // namespace

// Splitting keeps empty parts, so "PF10,0,bad-crc," has four parts and is refused for its empty
// count. *fault is written only on success.
bool parse_sim_tmc_fault(const std::string& text, SimTmcFault* fault)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty())
        return false;
    static const std::map<std::string, SimTmcFaultKind> kinds = {
        {"bad-crc", SimTmcFaultKind::BadCrc},           {"wrong-master", SimTmcFaultKind::WrongMaster},
        {"short-reply", SimTmcFaultKind::ShortReply},   {"no-reply", SimTmcFaultKind::NoReply},
        {"ifcnt-stuck", SimTmcFaultKind::IfcntStuck},   {"ifcnt-near-wrap", SimTmcFaultKind::IfcntNearWrap},
        {"late-reply", SimTmcFaultKind::LateReply},     {"empty-reply", SimTmcFaultKind::EmptyReply}};
    auto kind = kinds.find(parts[2]);
    char* end = nullptr;
    long address = std::strtol(parts[1].c_str(), &end, 10);
    // strtol turns an empty string into 0 without complaint, hence the separate test for empty
    // text. The test of *end refuses trailing characters such as "1x".
    if (kind == kinds.end() || parts[1].empty() || *end != '\0' || address < 0 || address > 3)
        return false;
    long count = 0;
    if (parts.size() == 4) {
        count = std::strtol(parts[3].c_str(), &end, 10);
        if (parts[3].empty() || *end != '\0' || count < 0)
            return false;
    }
    *fault = SimTmcFault{parts[0], static_cast<int>(address), kind->second, static_cast<int>(count)};
    return true;
}

// Each data bit is compared with the bit about to leave the top of the CRC, and the polynomial is
// applied when they differ. For the single byte 0x01 the first bit gives 0x07, and the seven zero
// bits after it lead to 0x89.
uint8_t sim_tmc_crc(const std::string& bytes)
{
    uint8_t crc = 0;
    for (unsigned char byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool feed = ((crc >> 7) ^ (byte >> bit)) & 1;
            crc = static_cast<uint8_t>(feed ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Each byte becomes a 0 start bit, eight data bits from the lowest up and a 1 stop bit, packed
// into wire bytes from the lowest bit up. The byte 0x05 becomes 0A 02; a datagram of 4 bytes takes
// 5 wire bytes, one of 8 takes 10.
std::string sim_tmc_frame(const std::string& bytes)
{
    std::vector<bool> bits;
    for (unsigned char byte : bytes) {
        bits.push_back(false);
        for (int bit = 0; bit < 8; ++bit)
            bits.push_back((byte >> bit) & 1);
        bits.push_back(true);
    }
    // Rounds up to whole bytes; unused bits at the end stay 0.
    std::string wire((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            wire[i / 8] = static_cast<char>(static_cast<unsigned char>(wire[i / 8]) | (1u << (i % 8)));
    return wire;
}

std::optional<std::string> sim_tmc_unframe(const std::string& wire, size_t units)
{
    // Too few bits are refused here, which keeps the bit reads below inside the string. Bits
    // beyond the requested units are ignored.
    if (wire.size() * 8 < units * 10)
        return std::nullopt;
    auto bit = [&](size_t i) { return (static_cast<unsigned char>(wire[i / 8]) >> (i % 8)) & 1; };
    std::string bytes;
    for (size_t unit = 0; unit < units; ++unit) {
        const size_t first = unit * 10;
        if (bit(first) != 0 || bit(first + 9) != 1)
            return std::nullopt;
        unsigned value = 0;
        for (int b = 0; b < 8; ++b)
            value |= static_cast<unsigned>(bit(first + 1 + b)) << b;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

void SimTmc2209::add_fault(const SimTmcFault& fault)
{
    switch (fault.kind) {
    case SimTmcFaultKind::IfcntStuck:
        ifcnt_stuck_ = true;
        break;
    case SimTmcFaultKind::IfcntNearWrap:
        // Two accepted writes take the counter from 254 through 255 to 0.
        ifcnt_ = 254;
        break;
    default:
        // A count of 0 is stored as -1, because 0 in the map means used up. A second fault of the
        // same kind replaces the first one's count.
        reply_faults_[fault.kind] = fault.count == 0 ? -1 : fault.count;
        break;
    }
}

// Asking uses up one of the counted late replies, so call it once per transfer.
bool SimTmc2209::take_late_reply()
{
    return take_reply_fault(SimTmcFaultKind::LateReply);
}

bool SimTmc2209::take_reply_fault(SimTmcFaultKind kind)
{
    auto found = reply_faults_.find(kind);
    if (found == reply_faults_.end() || found->second == 0)
        return false;
    // Only positive counts go down; -1 stays and hits every time.
    if (found->second > 0)
        --found->second;
    return true;
}

std::optional<std::string> SimTmc2209::receive(const std::string& datagram, uint64_t clock)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(datagram[i]); };
    answered_empty_ = false;
    // The length is tested first, so that the bytes indexed here and below exist.
    if (datagram.size() < 4 || byte(0) != REQUEST_SYNC || byte(1) != address_)
        return std::nullopt;
    const bool write = (byte(2) & 0x80) != 0;
    const size_t length = write ? 8 : 4;
    // The last byte is the CRC of all bytes before it. Faults are consulted only after this check,
    // so a datagram that is dropped here uses up none of the counts taken in this method.
    if (datagram.size() != length || sim_tmc_crc(datagram.substr(0, length - 1)) != byte(length - 1))
        return std::nullopt;
    const uint8_t reg = byte(2) & 0x7F;
    // A driver that does not listen: the firmware hears nothing back and
    // answers with no data, a write being neither taken nor counted.
    if (take_reply_fault(SimTmcFaultKind::EmptyReply)) {
        answered_empty_ = true;
        return std::string();
    }
    if (write) {
        const uint32_t value = (uint32_t{byte(3)} << 24) | (uint32_t{byte(4)} << 16) | (uint32_t{byte(5)} << 8) | byte(6);
        // The counter lives in ifcnt_, so a write to its register is recorded and counted but does
        // not set it.
        if (reg != IFCNT_REGISTER)
            registers_[reg] = value;
        writes_.push_back(Write{reg, value, clock});
        if (!ifcnt_stuck_)
            ++ifcnt_;
        // An empty string means the write was taken; nullopt means the driver ignored the datagram
        // or stayed silent.
        return std::string();
    }
    if (take_reply_fault(SimTmcFaultKind::NoReply))
        return std::nullopt;
    const uint32_t value = reg == IFCNT_REGISTER ? ifcnt_ : registers_[reg];
    std::string reply;
    reply += static_cast<char>(REPLY_SYNC);
    // Several faults can hit the same reply, each using its own count. The CRC is computed
    // afterwards over the altered address, so a wrong-master reply still carries a matching CRC.
    reply += static_cast<char>(take_reply_fault(SimTmcFaultKind::WrongMaster) ? 0x00 : MASTER_ADDRESS);
    reply += static_cast<char>(reg);
    for (int shift = 24; shift >= 0; shift -= 8)
        reply += static_cast<char>((value >> shift) & 0xFF);
    uint8_t crc = sim_tmc_crc(reply);
    if (take_reply_fault(SimTmcFaultKind::BadCrc))
        crc ^= 0x5A;
    reply += static_cast<char>(crc);
    // Leaves the sync byte, the master address, the register and the top byte of the value.
    if (take_reply_fault(SimTmcFaultKind::ShortReply))
        reply.resize(4);
    return reply;
}

// The key keeps the select levels, while faults match on the part before '/'. Drivers at "PF10/10"
// and "PF10/01" with the same address therefore each get their own copy of a PF10 fault, with
// separate counts. The reference stays valid when more drivers are added, since map nodes do not
// move.
SimTmc2209& SimTmcDrivers::driver(const std::string& pin, int address)
{
    auto key = std::make_pair(pin, address);
    auto found = drivers_.find(key);
    if (found == drivers_.end()) {
        found = drivers_.emplace(key, SimTmc2209(address)).first;
        const std::string uart_pin = pin.substr(0, pin.find('/'));
        for (const SimTmcFault& fault : faults_)
            if (fault.pin == uart_pin && fault.address == address)
                found->second.add_fault(fault);
    }
    return found->second;
}

std::string SimTmc2209::registers_text() const
{
    std::string text = "ifcnt=" + std::to_string(ifcnt_) + " writes=" + std::to_string(writes_.size());
    std::array<bool, 128> written{};
    // Taken from the recorded writes and not from the values, so a register written with 0 is
    // listed too.
    for (const Write& write : writes_)
        written[write.reg & 0x7F] = true;
    for (size_t reg = 0; reg < written.size(); ++reg) {
        if (!written[reg])
            continue;
        char entry[20];
        std::snprintf(entry, sizeof entry, " %02x=%08x", static_cast<unsigned>(reg),
                      static_cast<unsigned>(registers_[reg]));
        text += entry;
    }
    return text;
}

// Lists only drivers that a transfer has already created. The pointers refer into the map and are
// not owned by the caller.
std::vector<SimTmcDrivers::OnWire> SimTmcDrivers::on_wires_of(const std::string& pin) const
{
    std::vector<OnWire> found;
    for (const auto& entry : drivers_)
        if (entry.first.first.substr(0, entry.first.first.find('/')) == pin)
            found.push_back(OnWire{entry.first.first, entry.first.second, &entry.second});
    return found;
}

const SimTmc2209* SimTmcDrivers::find(const std::string& pin, int address) const
{
    auto found = drivers_.find(std::make_pair(pin, address));
    return found == drivers_.end() ? nullptr : &found->second;
}

// With `receive` 0 the result is an empty string even when no driver could be reached, since a
// write expects nothing back. *late is set only once a driver is reached, so the caller must
// initialise it; *at_once is cleared on entry.
std::optional<std::string> SimTmcDrivers::transfer(const std::string& pin, const std::string& wire, int receive,
                                                   uint64_t clock, const Route& route, bool* late, bool* at_once)
{
    if (at_once != nullptr)
        *at_once = false;
    // The request's length tells a read (4 bytes) from a write (8); the
    // address byte tells which driver on the wire listens.
    const size_t units = wire.size() * 8 / 10;
    // Ten wire bytes hold 8 units, a write; five hold 4, a read. Anything shorter than 8 units is
    // decoded as a read.
    std::optional<std::string> datagram = sim_tmc_unframe(wire, units >= 8 ? 8 : 4);
    if (!datagram || datagram->size() < 2)
        return receive == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    const int address = static_cast<uint8_t>((*datagram)[1]);
    if (address > 3)
        return receive == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string routed = pin;
    if (route) {
        std::optional<std::string> levels = route(address);
        if (!levels)
            return receive == 0 ? std::optional<std::string>(std::string()) : std::nullopt;  // no driver listens
        if (!levels->empty())
            routed += "/" + *levels;
    }
    SimTmc2209& target = driver(routed, address);
    // Must come before answered_empty(), which reports on the datagram received last.
    std::optional<std::string> reply = target.receive(*datagram, clock);
    if (late != nullptr)
        *late = target.take_late_reply();
    if (at_once != nullptr)
        *at_once = target.answered_empty();
    if (receive == 0)
        return std::string();  // a write: the firmware sends nothing back from the wire
    if (!reply)
        return std::nullopt;
    std::string framed = sim_tmc_frame(*reply);
    // Replies below 8 bytes are cut again after framing: 4 bytes frame to 5 on the wire and leave
    // as 4. An empty reply stays empty.
    if (reply->size() < 8)
        framed.resize(reply->size());  // a short reply: fewer bytes than asked for
    return framed;
}

// The handlers capture this module, so it must outlive the table.
void TmcUartModule::add_commands(FirmwareCommandTable& table)
{
    table["61"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       uarts_[static_cast<int>(param(message, "id"))] =
                           Uart{firmware.pin_name(param(message, "2")), firmware.pin_name(param(message, "4")),
                                param(message, "5")};
                   },
                   false};
    table["41"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       const int oid = static_cast<int>(param(message, "id"));
                       auto uart = uarts_.find(oid);
                       if (uart == uarts_.end()) {
                           ++unknown_;
                           return;
                       }
                       ++transfers_;
                       const std::string request = bytes_param(message, "2");
                       const int receive = static_cast<int>(param(message, "3"));
                       const std::string& pin = uart->second.rx_pin;
                       MachineModel& machine = firmware.machine();
                       const std::string chip = firmware.chip();
                       bool late = false;
                       bool at_once = false;
                       std::optional<std::string> reply = drivers_.transfer(
                           pin, request, receive, firmware.clock(),
                           [&machine, &chip, &pin](int address) { return machine.tmc_route(chip, pin, address); },
                           &late, &at_once);
                       // The machine sees what the drivers hold: their stall outputs and the control channel.
                       for (const auto& driver : drivers_.on_wires_of(pin))
                           machine.set_tmc_driver(chip, driver.wire, driver.address, driver.driver->registers_text(),
                                                  driver.driver->stall_armed());
                       if (!reply)
                           return;  // a silent driver: the firmware waits in vain and answers nothing
                       // The answer comes once the request's bits and the reply's have crossed the wire.
                       const double bit_time = static_cast<double>(uart->second.bit_ticks) / firmware.clock_freq();
                       // Both strings are already framed, so 8 bits per byte includes the start
                       // and stop bits. With 25 ticks per bit at 1 MHz a bit takes 25 us; a read
                       // with 5 bytes out and 10 back takes 120 bits, or 3 ms.
                       const double wire_time =
                           at_once ? 0.0 : bit_time * 8.0 * static_cast<double>(request.size() + reply->size());
                       firmware.answer_bytes("86 id=" + std::to_string(oid), {*reply},
                                             wire_time + (late ? SIM_TMC_LATE_REPLY : 0.0));
                   },
                   false};
}

void TmcUartModule::on_new_configuration(FirmwareContext&)
{
    // Only the UARTs are forgotten: the drivers keep their registers, IFCNT and remaining fault
    // counts. Until "61" sets an id up again, a "41" for it counts as unknown and gets no answer.
    uarts_.clear();
}

std::string TmcUartModule::summary() const
{
    // Empty when no "41" has arrived. Transfers include those that a driver left unanswered.
    if (transfers_ == 0 && unknown_ == 0)
        return "";
    return "tmc uart transfers=" + std::to_string(transfers_) + " unknown=" + std::to_string(unknown_);
}
