// The network G-codes on the simulated network: the interface's address,
// netmask and name servers as M552 to M554 set them, the commands that
// change nothing, and the lines that are refused (from a print file, an
// address that is no IPv4 address, an interface the platform lacks).
#include "dormant/network_gcodes.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "tests/support/host_core.h"
#include "tests/support/simulated_wifi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct NetworkGcodesTest : SimulatedWifi {
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core;
    bool from_file = false;
    int print_file_stand_in = 0;

    void SetUp() override
    {
        SimulatedWifi::SetUp();
        add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
        sim_network().set_gateway("192.168.4.1", true);
        sim_network().set_address("192.168.4.20", "255.255.255.0");
        start_network(1);
        add_interface();
        ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));
        connect("HomeNet");
        ASSERT_TRUE(wait_until([] { return !sim_network().address().empty(); }));

        Printer& printer = core.printer;
        printer.set_configfile(&config);
        printer.set_module_loader(&printer_module_loader_with_dormant());
        ASSERT_TRUE(config.parse_text("[net]\n[wifi]\n"));
        printer.create_module("net");
        printer.create_module("wifi");
        ASSERT_NE(find_net(printer), nullptr);
        ASSERT_NE(find_wifi(printer), nullptr);
        // The print-from-file module answers whether a line came from its file.
        printer.register_module("virtual_sdcard", &print_file_stand_in);
        core.gcode->set_file_command_probe([this] { return from_file; });
        printer.emit_event("start");
    }

    struct State {
        std::string address, mask;
        std::vector<std::string> resolver;
        bool operator==(const State& other) const
        {
            return address == other.address && mask == other.mask && resolver == other.resolver;
        }
    };
    State state() { return State{sim_network().address(), sim_network().mask(), resolver_lines()}; }

    // Runs the line; true when it failed.
    bool failed(const std::string& line)
    {
        size_t before = log.lines().size();
        core.gcode->run_gcode_text(line);
        std::vector<std::string> lines = log.lines();
        return std::any_of(lines.begin() + static_cast<long>(before), lines.end(),
                           [](const std::string& text) { return text.find("failed") != std::string::npos; });
    }
};

} // namespace

TEST_F(NetworkGcodesTest, SetTheInterfaceAndNameServers)
{
    State start = state();
    ASSERT_EQ(std::count(start.resolver.begin(), start.resolver.end(), "nameserver 192.0.2.53 "), 0);

    EXPECT_FALSE(failed("M552 I0 P192.0.2.50"));
    EXPECT_EQ(sim_network().address(), "192.0.2.50");
    EXPECT_EQ(sim_network().mask(), start.mask);
    // S and R are read and not used.
    EXPECT_FALSE(failed("M552 I0 P192.0.2.51 S1 R8080"));
    EXPECT_EQ(sim_network().address(), "192.0.2.51");
    EXPECT_EQ(sim_network().mask(), start.mask);

    EXPECT_FALSE(failed("M553 I0 P255.255.0.0"));
    EXPECT_EQ(sim_network().mask(), "255.255.0.0");

    // The name server S, twice (the file keeps it once); P is not used.
    EXPECT_FALSE(failed("M554 I0 P192.0.2.1 S192.0.2.53"));
    std::vector<std::string> resolver = resolver_lines();
    EXPECT_EQ(std::count(resolver.begin(), resolver.end(), "nameserver 192.0.2.53 "), 1);
    for (const std::string& line : resolver)
        EXPECT_EQ(line.find("192.0.2.1 "), std::string::npos) << line;
}

TEST_F(NetworkGcodesTest, CommandsThatChangeNothing)
{
    State start = state();
    for (const char* line : {"M550 Pprinter-name", "M551 Psecret", "M587", "M588 Shomenet", "M550", "M588"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(failed(line));
        EXPECT_TRUE(state() == start);
    }
}

TEST_F(NetworkGcodesTest, RefusedLinesChangeNothing)
{
    const struct {
        const char* line;
        bool from_file;
        bool fails;  // the module refuses it (else the platform does, silently)
    } cases[] = {
        {"M552 I0 P192.0.2.60", true, true},
        {"M553 I0 P255.0.0.0", true, true},
        {"M554 I0 S192.0.2.99", true, true},
        {"M552 I0 P192.0.2", false, true},
        {"M552 I0 P999.0.2.1", false, true},
        {"M552 I0 Pexample.com", false, true},
        {"M553 I1", false, true},  // the netmask text "0" is no address
        {"M554 I0 S192.0.2.999", false, true},
        {"M554 I0", false, true},
        {"M552 I2 P192.0.2.60", false, true},
        {"M553 I-1 P255.0.0.0", false, true},
        {"M552 Ix P192.0.2.60", false, true},
        {"M552 I1 P192.0.2.60", false, false},  // an interface this platform lacks
    };
    State start = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        from_file = c.from_file;
        EXPECT_EQ(failed(c.line), c.fails);
        EXPECT_TRUE(state() == start);
    }
    // The same line typed, not read from the file, is taken.
    from_file = false;
    EXPECT_FALSE(failed("M552 I0 P192.0.2.60"));
    EXPECT_EQ(sim_network().address(), "192.0.2.60");
}

// A refused M554 names the parameter the line gave: P is not the name server.
TEST_F(NetworkGcodesTest, M554RefusalsNameTheParameterGiven)
{
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"M554 P255.255.255.255", "M554: P is not used; the name server is given with S"},
        {"M554 I0", "M554: no name server given (S)"},
        {"M554 I0 P192.0.2.1 S192.0.2.999", "M554: S is no IPv4 address"},
    };
    State start = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        size_t before = log.lines().size();
        core.gcode->run_gcode_text(c.line);
        std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(before), lines.end(),
                                [&](const std::string& text) { return text.find(c.message) != std::string::npos; }))
            << (lines.size() > before ? lines.back() : std::string("nothing logged"));
        EXPECT_TRUE(state() == start);
    }
}

// The name server is a unicast address: the unspecified, broadcast and
// multicast addresses are refused as M552 refuses them for an interface,
// and the resolver file keeps what it had; a resolver on the device itself
// and the edges of the refused ranges are taken.
TEST_F(NetworkGcodesTest, M554TakesOnlyAUnicastNameServer)
{
    for (const char* address : {"0.0.0.0", "255.255.255.255", "224.0.0.1", "239.255.255.250"}) {
        SCOPED_TRACE(address);
        State start = state();
        size_t before = log.lines().size();
        core.gcode->run_gcode_text(std::string("M554 I0 S") + address);
        std::vector<std::string> lines = log.lines();
        const std::string message = std::string("M554: ") + address + " is no address for a name server";
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(before), lines.end(),
                                [&](const std::string& text) { return text.find(message) != std::string::npos; }))
            << (lines.size() > before ? lines.back() : std::string("nothing logged"));
        EXPECT_TRUE(state() == start);
    }
    for (const char* address : {"127.0.0.53", "223.255.255.254", "1.1.1.1"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(failed(std::string("M554 I0 S") + address));
        std::vector<std::string> resolver = resolver_lines();
        EXPECT_EQ(std::count(resolver.begin(), resolver.end(), std::string("nameserver ") + address + " "), 1);
    }
}

TEST_F(NetworkGcodesTest, M552SetsOnlyAnAddressAnInterfaceCanHave)
{
    const struct {
        const char* line;
        bool fails;
    } cases[] = {
        // Without P there is nothing to set.
        {"M552", false},
        {"M552 S1", false},
        {"M552 I0 S0 R8080", false},
        {"M552 I0 P0.0.0.0", true},
        {"M552 I0 P255.255.255.255", true},
        {"M552 I0 P127.0.0.1", true},
        {"M552 I0 P127.20.30.40", true},
        {"M552 I0 P224.0.0.1", true},
        {"M552 I0 P239.255.255.250", true},
        {"M552 I0 Sx", true},
    };
    State start = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(failed(c.line), c.fails);
        EXPECT_TRUE(state() == start);
    }
    // The edges of the refused ranges are addresses like any other.
    for (const char* address : {"126.255.255.254", "128.0.0.1", "223.255.255.254"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(failed(std::string("M552 I0 P") + address));
        EXPECT_EQ(sim_network().address(), address);
    }
}
