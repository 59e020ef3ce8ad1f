/*
 * Feeds single lines or the lines of a file to the dispatcher as commands that are owed an
 * acknowledgement. Both ways end in run_acknowledged, which holds the dispatch mutex for the whole
 * batch and drops the lines if there is no dispatcher. A file is opened once and then read by
 * repeated calls of process_input_file, each running one block, until a call finds the end and
 * closes it.
 */
#include "host/gcode_io.h"

#include "host/module_numbers.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/device_path.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr int GCODE_IO_MODULE_NUMBER = MODULE_GCODE_IO;
constexpr int64_t INPUT_BLOCK = 4095;

void run_acknowledged(Printer& printer, const std::vector<std::string>& lines)
{
    GCodeDispatch* dispatch = printer.gcode();
    if (dispatch == nullptr)
        return;
    dispatch->get_mutex().lock();
    dispatch->execute_lines(lines, true);
    dispatch->get_mutex().unlock();
}

} // namespace

GCodeIO::GCodeIO(Printer& printer) : printer_(printer)
{
    printer_.on_event(event_key("start", GCODE_IO_MODULE_NUMBER), [] {});
    printer_.on_event(event_key("shutdown", GCODE_IO_MODULE_NUMBER), [] {});
}

void GCodeIO::run_gcode_fmt(const char* format, ...)
{
    // The whole line runs: a cut line could be a different command.
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second pass needs its own copy. For "G1 X10" the
    // length is 6, the buffer gets 7 for the closing null, and the last resize drops that again.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&line[0], line.size(), format, again);
        line.resize(static_cast<size_t>(length));
    }
    va_end(again);
    run_gcode(line);
}

void GCodeIO::run_gcode(const std::string& line)
{
    run_acknowledged(printer_, {line});
}

void GCodeIO::open_input_file(const std::string& path)
{
    if (input_.is_open())
        return;
    // The file is named by outside input: its links must stay under the root.
    const std::string host_path = device_resolved_path(path);
    if (host_path.empty())
        return;
    input_.open(host_path, std::ios::binary);
    if (!input_.is_open())
        return;
    input_.seekg(0, std::ios::end);
    input_size_ = static_cast<int64_t>(input_.tellg());
    input_.seekg(0, std::ios::beg);
    input_position_ = 0;
}

void GCodeIO::process_input_file()
{
    if (!input_.is_open())
        return;
    if (input_.peek() == std::char_traits<char>::eof()) {
        input_.close();
        return;
    }
    std::vector<std::string> lines;
    int64_t start = input_position_;
    std::string line;
    // The block size is a threshold, not a cap, as lines are read whole: with 100 bytes a line
    // including its end, reading stops after 41 lines, at 4100.
    while (input_position_ - start <= INPUT_BLOCK && std::getline(input_, line)) {
        input_position_ += static_cast<int64_t>(line.size()) + 1;
        lines.push_back(line);
    }
    run_acknowledged(printer_, lines);
}
