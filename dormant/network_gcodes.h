// The network G-codes: "Net" (section "net") sets the address, netmask and
// name servers of a network interface through the platform's network
// operations (M552 to M554; M550 and M551 are accepted and do nothing);
// "WiFi" (section "wifi") accepts M587 and M588, which do nothing beyond
// reading their parameters. Both read no options.
//
// M552 to M554 change how the printer is reached, so they are refused on a
// print file's lines (a file is outside input), take only interfaces 0 and 1
// and only texts that parse as dotted IPv4 addresses: nothing else reaches
// the interface or the resolver file. M552 without P changes nothing, and
// refuses an address no interface can have (unspecified, broadcast,
// loopback, multicast).
#pragma once

#include <string>

class GCodeCommand;
class Printer;

class Net {
public:
    Net(Printer& printer, const std::string& section);

    void cmd_M550(GCodeCommand& command);
    void cmd_M551(GCodeCommand& command);
    void cmd_M552(GCodeCommand& command);
    void cmd_M553(GCodeCommand& command);
    void cmd_M554(GCodeCommand& command);

private:
    // Throws unless the line may change the network: not from a print file.
    void refuse_from_file(const GCodeCommand& command) const;
    Printer& printer_;
};

class WiFi {
public:
    WiFi(Printer& printer, const std::string& section);

    void cmd_M587(GCodeCommand& command);
    void cmd_M588(GCodeCommand& command);
};
