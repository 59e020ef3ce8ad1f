/*
 * Points PRINTER_ROOT at a new temporary folder and puts the earlier value back, or unsets it,
 * when the object goes. The environment belongs to the whole process, so objects that overlap must
 * be destroyed in reverse order of creation for the first value to return.
 */
#include "tests/support/temp_root.h"

#include "platform/device_path.h"
#include "tests/support/log_tails.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDeviceRoot::TempDeviceRoot()
{
    const char* previous = std::getenv("PRINTER_ROOT");
    had_previous_ = previous != nullptr;
    if (had_previous_)
        previous_ = previous;
    // mkdtemp replaces the six X's in place, so base holds the real folder name afterwards.
    std::string base = std::filesystem::temp_directory_path().string() + "/printer-test-XXXXXX";
    if (::mkdtemp(&base[0]) == nullptr)
        throw std::runtime_error("cannot create a temporary device root");
    root_ = base;
    ::setenv("PRINTER_ROOT", root_.c_str(), 1);
}

TempDeviceRoot::~TempDeviceRoot()
{
    // A failed test that ran the printer or the simulator shows why in its
    // output, before the logs go with the root.
    if (::testing::Test::HasFailure()) {
        const std::string tails = log_tails(root_);
        if (!tails.empty())
            std::printf("%s", tails.c_str());
    }
    if (had_previous_)
        ::setenv("PRINTER_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("PRINTER_ROOT");
    remove_tree(root_);
}

void TempDeviceRoot::write_file(const std::string& device_path, const std::string& content) const
{
    std::filesystem::path file(path(device_path));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
}

std::string TempDeviceRoot::read_file(const std::string& device_path) const
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path(device_path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void remove_tree(const std::string& host_path)
{
    // With an error_code, file errors are reported without throwing, which matters because the
    // destructor calls this.
    std::error_code ignored;
    std::filesystem::remove_all(host_path, ignored);
}
