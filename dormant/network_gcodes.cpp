#include "dormant/network_gcodes.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/qm_net.h"
#include "platform/string_helpers.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>

namespace {

// The interface index I: the platform's table has entries 0 and 1.
int interface_index(const GCodeCommand& command)
{
    int index = command.get_int("I", 0);
    if (index != 0 && index != 1)
        throw std::invalid_argument(command.command_name() + ": no network interface " + std::to_string(index) +
                                    " (0 or 1)");
    return index;
}

// The text without the blanks a line keeps around its values, once it
// parses as a dotted IPv4 address.
std::string ipv4_text(const GCodeCommand& command, const std::string& name, const std::string& text)
{
    std::string address_text = string_strip(text, " ");
    in_addr address;
    if (inet_pton(AF_INET, address_text.c_str(), &address) != 1)
        throw std::invalid_argument(command.command_name() + ": " + name + " is no IPv4 address");
    return address_text;
}

// A unicast address: no unspecified (0.0.0.0), broadcast (255.255.255.255)
// or multicast (224/4) address, and no loopback one (127/8) unless allowed.
// A refusal names what the address was for ("an interface").
std::string unicast_address(const GCodeCommand& command, const std::string& name, const std::string& text,
                            bool loopback_allowed, const char* what)
{
    std::string address_text = ipv4_text(command, name, text);
    in_addr address;
    inet_pton(AF_INET, address_text.c_str(), &address);
    const uint32_t value = ntohl(address.s_addr);
    if (value == INADDR_ANY || value == INADDR_BROADCAST || (!loopback_allowed && (value >> 24) == 127) ||
        (value >> 28) == 0xE)
        throw std::invalid_argument(command.command_name() + ": " + address_text + " is no address for " + what);
    return address_text;
}

} // namespace

Net::Net(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    GCodeDispatch& gcode = *printer.gcode();
    gcode.register_command("M550", [this](GCodeCommand& command) { cmd_M550(command); });
    gcode.register_command("M551", [this](GCodeCommand& command) { cmd_M551(command); });
    gcode.register_command("M552", [this](GCodeCommand& command) { cmd_M552(command); });
    gcode.register_command("M553", [this](GCodeCommand& command) { cmd_M553(command); });
    gcode.register_command("M554", [this](GCodeCommand& command) { cmd_M554(command); });
}

void Net::refuse_from_file(const GCodeCommand& command) const
{
    if (printer_.gcode()->running_file_command())
        throw std::runtime_error(command.command_name() + " is refused in a print file");
}

void Net::cmd_M550(GCodeCommand& command)
{
    (void)command.get("P", "");
}

void Net::cmd_M551(GCodeCommand& command)
{
    (void)command.get("P", "");
}

void Net::cmd_M552(GCodeCommand& command)
{
    refuse_from_file(command);
    int index = interface_index(command);
    std::string address = command.get("P", "0.0.0.0");
    (void)command.get_int("S", 0);
    (void)command.get_int("R", 80);
    // Without P there is no address to set ("M552 S1" is how other firmware
    // switches its network on): the interface keeps its own.
    GCodeCommand::Parameters given;
    command.parameters(given);
    if (given.count("P") == 0)
        return;
    qm_netif_set_ip_address(index, unicast_address(command, "P", address, false, "an interface").c_str());
}

void Net::cmd_M553(GCodeCommand& command)
{
    refuse_from_file(command);
    int index = interface_index(command);
    std::string mask = command.get("P", "0");
    qm_netif_set_netmask(index, ipv4_text(command, "P", mask).c_str());
}

void Net::cmd_M554(GCodeCommand& command)
{
    refuse_from_file(command);
    int index = interface_index(command);
    (void)command.get("P", "0.0.0.0");
    // The name server is S alone: a line with only P ("M554 P<address>", as
    // other firmware sets a gateway) is told so, not that S is wrong.
    GCodeCommand::Parameters given;
    command.parameters(given);
    if (given.count("S") == 0)
        throw std::invalid_argument(command.command_name() +
                                    (given.count("P") != 0 ? ": P is not used; the name server is given with S"
                                                           : ": no name server given (S)"));
    // A resolver on the device itself (127/8) is a name server like any other.
    std::string server = unicast_address(command, "S", command.get("S", "0"), true, "a name server");
    qm_net_add_nameservers(index, server.c_str(), server.c_str());
}

WiFi::WiFi(Printer& printer, const std::string& /*section*/)
{
    GCodeDispatch& gcode = *printer.gcode();
    gcode.register_command("M587", [this](GCodeCommand& command) { cmd_M587(command); });
    gcode.register_command("M588", [this](GCodeCommand& command) { cmd_M588(command); });
}

void WiFi::cmd_M587(GCodeCommand& /*command*/) {}

void WiFi::cmd_M588(GCodeCommand& command)
{
    (void)command.get("S", "");
}
