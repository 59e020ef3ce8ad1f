#include "fuzz/fuzz_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct RootFolder {
    std::string path;
    RootFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "printer-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            fuzz_fail("cannot make a temporary device root");
        path = pattern;
        setenv("PRINTER_ROOT", path.c_str(), 1);
    }
    ~RootFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::string& fuzz_device_root()
{
    static RootFolder root;
    return root.path;
}

void fuzz_fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string> fuzz_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
