// A printer host core (G-code move state over a recording tool head) that
// builds dormant modules from configuration text through the dormant table,
// runs command lines and reads the replies the modules logged.
#pragma once

#include "app/module_table.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "tests/jobs/print_job_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct DormantModuleFixture : PrintJobFixture {
    // Parses `sections` into the configuration and builds the module of `section`.
    template <typename T>
    T* build(const std::string& sections, const std::string& section)
    {
        EXPECT_TRUE(config.parse_text(sections));
        printer.set_module_loader(&printer_module_loader_with_dormant());
        printer.create_module(section);
        return printer.lookup_module<T>(section);
    }
    // A command of `line` ("NAME KEY=VALUE ..."), parsed as the dispatcher would.
    GCodeCommand command(const std::string& line)
    {
        GCodeCommand::Parameters parameters;
        std::string name;
        size_t start = 0;
        while (start < line.size()) {
            size_t end = line.find(' ', start);
            std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (name.empty()) {
                name = word;
            } else if (!word.empty()) {
                size_t equals = word.find('=');
                parameters[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return printer.gcode()->make_command(name, line, parameters);
    }
    // The G-code replies logged so far, in order (a reply of several lines is one entry).
    std::vector<std::string> replies()
    {
        std::vector<std::string> found;
        for (const std::string& message : log.messages("gcode")) {
            std::string text = message.substr(message.find(':') + 1);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            found.push_back(text);
        }
        return found;
    }
};
