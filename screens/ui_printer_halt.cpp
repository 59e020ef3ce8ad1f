/*
 * Answers whether the printer has shut down; no printer means false.
 */
#include "screens/ui_printer_halt.h"

#include "host/printer.h"

bool ui_printer_shut_down()
{
    const Printer* printer = get_printer();
    return printer != nullptr && printer->shutdown_pending_or_entered();
}
