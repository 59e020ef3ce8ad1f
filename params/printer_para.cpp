#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/printer.h"

Printer_para::Printer_para(Printer& printer) : printer_(printer)
{
    configfile_ = ConfigFile::open_user_file(ConfigFile::USER_CONFIG);
    unmodifiable_ = ConfigFile::open_user_file(ConfigFile::PROTECTED_CONFIG);
    printer_.modules.configfile = configfile_.get();
    printer_.modules.unmodifiable = unmodifiable_.get();
}

Printer_para::~Printer_para() = default;
