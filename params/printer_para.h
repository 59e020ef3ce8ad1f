// The printer parameter module: owns the two configuration files of the
// printer, the user settings and the protected (factory-calibrated) ones.
#pragma once

#include <memory>

class ConfigFile;
class Printer;

class Printer_para {
public:
    // Opens "/user/printer_pelk.cfg" and "/user/unmodifiable_pelk.cfg",
    // restoring a missing one from its factory copy, and fills the Printer's
    // "configfile" and "unmodifiable" pointers.
    explicit Printer_para(Printer& printer);
    ~Printer_para();

    // Set by ROOT, cleared by UNROOT and at every stop of the print timer:
    // settings codes read from a print file act only while it is set.
    bool rooted = false;

private:
    Printer& printer_;
    std::unique_ptr<ConfigFile> configfile_;
    std::unique_ptr<ConfigFile> unmodifiable_;
};
