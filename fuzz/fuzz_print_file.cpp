// Arbitrary bytes as a print file through the line reader the file printer
// reads with. Invariants: no line holds a line feed or is longer than the
// bound; a line beyond the bound is reported as such; the offset only grows
// and stays within the file; the lines read with their line feeds are the
// file's bytes.
#include "fuzz/fuzz_root.h"
#include "jobs/gcode_line_source.h"
#include "platform/device_path.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    const std::string path = device_path("/input.gcode");
    const std::string file(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    std::unique_ptr<GCodeLineSource> source = make_file_line_source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FUZZ_CHECK(source != nullptr, "a readable file gave no line source");
    FUZZ_CHECK(source->size() == static_cast<int64_t>(size), "the size is not the file's");
    std::string read;
    std::string line;
    int64_t position = 0;
    for (size_t lines = 0; lines <= size + 1; ++lines) {
        GCodeLineSource::Read result = source->read_line(line);
        FUZZ_CHECK(result != GCodeLineSource::Read::failed, "a plain file failed to read");
        if (result == GCodeLineSource::Read::too_long) {
            size_t end = file.find('\n', read.size());
            size_t length = (end == std::string::npos ? file.size() : end) - read.size();
            FUZZ_CHECK(length > GCODE_LINE_MAX, "a line within the bound was called too long");
            return 0;
        }
        FUZZ_CHECK(line.size() <= GCODE_LINE_MAX, "a line beyond the bound was handed on");
        FUZZ_CHECK(line.find('\n') == std::string::npos, "a line holds a line feed");
        FUZZ_CHECK(source->position() >= position && source->position() <= source->size(),
                   "the offset went back or past the end");
        position = source->position();
        read += line;
        if (result == GCodeLineSource::Read::last_line) {
            FUZZ_CHECK(read == file, "the lines read are not the file");
            return 0;
        }
        read += '\n';
        FUZZ_CHECK(static_cast<int64_t>(read.size()) == position, "the offset is not after the line read");
    }
    fuzz_fail("the file never ended");
}
