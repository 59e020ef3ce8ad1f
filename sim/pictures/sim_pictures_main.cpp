// sim-pictures: writes the interface's picture set into a folder (the
// device root's "/app/resources/images"), every run, so a changed table
// reaches a kept device root. Pictures that a second folder holds (the
// committed resources, which the layout copies: the boot frames) are left
// as they are. "--list" prints the table (name, width, height).
#include "sim/pictures/picture_table.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// The pictures' texts are drawn through Cairo, whose font lookup keeps
// fontconfig's cache for the process's life: only that is left out of the
// sanitizer build's leak check (./run.sh runs this program from it too).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv)
{
    size_t count = 0;
    const sim_pictures::PictureSpec* table = sim_pictures::picture_table(&count);
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < count; ++i)
            std::printf("%s %d %d\n", table[i].name, table[i].width, table[i].height);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: sim-pictures FOLDER [KEEP_FROM] | --list\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string keep_from = argc == 3 ? argv[2] : "";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "sim-pictures: cannot make %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    int written = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string path = folder + "/" + table[i].name;
        if (!keep_from.empty() && std::filesystem::exists(keep_from + "/" + table[i].name, error))
            continue;
        if (!sim_pictures::write_picture(table[i], path))
            return 1;
        ++written;
    }
    std::printf("sim-pictures: %d of %zu pictures written to %s\n", written, count, folder.c_str());
    return 0;
}
