#include "dormant/modules.h"

#include "dormant/api_server.h"
#include "dormant/break_save.h"
#include "dormant/network_gcodes.h"
#include "dormant/serial_console.h"
#include "host/printer.h"
#include "jobs/modules.h"

ModuleRef load_break_save(Printer& printer, const std::string& section)
{
    // Registered as the print jobs' interface: they reach it by that type.
    PowerLossSnapshots* module = printer.make<BreakSave>(printer, section);
    return module;
}

ModuleRef load_api_server(Printer& printer, const std::string& section)
{
    return make_api_server(printer, section);
}

ModuleRef load_serial_console(Printer& printer, const std::string& section)
{
    return printer.make<SerialConsole>(printer, section);
}

ModuleRef load_net(Printer& printer, const std::string& section)
{
    return printer.make<Net>(printer, section);
}

ModuleRef load_wifi(Printer& printer, const std::string& section)
{
    return printer.make<WiFi>(printer, section);
}

const std::vector<ModuleLoaderEntry>& dormant_module_table()
{
    static const std::vector<ModuleLoaderEntry> table = {
        {"break_save", load_break_save},
        {"api_server", load_api_server},
        {"serial_console", load_serial_console},
        {"net", load_net},
        {"wifi", load_wifi},
    };
    return table;
}

BreakSave* find_break_save(const Printer& printer)
{
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}

ServerSocket* find_api_server(const Printer& printer)
{
    return printer.lookup_module<ServerSocket>("api_server");
}

SerialConsole* find_serial_console(const Printer& printer)
{
    return printer.lookup_module<SerialConsole>("serial_console");
}

Net* find_net(const Printer& printer)
{
    return printer.lookup_module<Net>("net");
}

WiFi* find_wifi(const Printer& printer)
{
    return printer.lookup_module<WiFi>("wifi");
}
