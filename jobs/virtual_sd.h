// Prints a G-code file. "SDCARD_PRINT_FILE" opens a file on the internal
// store or the USB disk, hands it to the print statistics and starts the
// print timer "work_handler", which runs the whole file line by line on the
// host thread: it reads ahead in blocks of about 4 KiB, strips comments,
// turns the slicer's layer-change comments into layer counters and lets the
// other threads' commands and the due heater checks run between two lines,
// never during one. Pause, resume and cancel stop and restart that timer.
#pragma once

#include "host/module_numbers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Printer;
class GCodeCommand;
class GCodeLineSource;
struct ReactorTimer;

struct VirtualSDStatus {
    std::string file_path;  // empty when no file is open
    double progress = 0.0;  // fraction of the file read
    bool is_active = false;
    int64_t file_position = 0;
    int64_t file_size = 0;
};

class VirtualSD {
public:
    static constexpr int MODULE_NUMBER = MODULE_VIRTUAL_SDCARD;
    // How many bytes one read-ahead takes before the timer yields.
    static constexpr int64_t READ_AHEAD_BYTES = 4096;

    // Runs a file line (and the lines that go with it) through the dispatcher.
    using LineRunner = std::function<void(const std::vector<std::string>&)>;
    // Turns the opened file's descriptor into its line source.
    using SourceFactory = std::function<std::unique_ptr<GCodeLineSource>(int fd)>;

    VirtualSD(Printer& printer, const std::string& section);
    ~VirtualSD();
    VirtualSD(const VirtualSD&) = delete;
    VirtualSD& operator=(const VirtualSD&) = delete;

    // Host thread: the operations pause, resume and cancel use.
    void resume_print();
    void pause_print();
    void cancel_print();
    bool is_active() const { return m_is_active; }
    bool is_running_file_command() const { return running_file_command; }
    VirtualSDStatus get_status() const;
    bool has_open_file() const { return current_file != nullptr; }
    // True while the open file is one whose print was cancelled: it is not
    // resumed until another file is selected.
    bool is_cancelled() const { return cancelled_; }
    // True while a print timer exists (started and not yet returned).
    bool has_print_timer() const { return work_timer != nullptr; }
    const std::string& file_path() const { return filename; }

    // Any thread: the open file's size and the offset of the next line to run.
    int64_t file_size() const { return m_file_size.load(); }
    int64_t file_position() const { return m_file_position.load(); }

    // Seams for tests: where file lines go (the dispatcher otherwise) and
    // how an opened file is read.
    void set_line_runner(LineRunner runner) { line_runner_ = std::move(runner); }
    void set_source_factory(SourceFactory factory) { source_factory_ = std::move(factory); }

    void cmd_SDCARD_PRINT_FILE(GCodeCommand& command);
    void cmd_SDCARD_RESET_FILE(GCodeCommand& command);
    void cmd_SDCARD_PRINT_FILE_BREAK_SAVE(GCodeCommand& command);

private:
    enum class ReadAhead { lines, failed, too_long };

    double work_handler(double eventtime);
    void load_file(GCodeCommand& command, const std::string& path);
    void close_file();
    // Moves the open file to the loaded snapshot's position and runs the
    // lines that bring the machine back to where the print was cut.
    void prepare_break_save_resume();
    ReadAhead read_ahead();
    // Wakes the command timers whose queues wait; true when one was woken.
    bool wake_waiting_commands();
    void run_due_heater_checks();
    void run_waiting_urgent_lines();
    void run_layer_comment(const std::string& comment);
    void run_line(const std::string& line);
    // Runs a line of the file and keeps the first refusal of a move it made.
    void run_file_line(const std::string& line);
    void run_save_variable(const std::string& name, const std::string& value);

    Printer& printer_;
    std::unique_ptr<GCodeLineSource> current_file;
    bool at_end_of_file_ = false;
    int64_t lines_read_ = 0;  // of the open file, the one read last included
    std::string filename;
    std::atomic<int64_t> m_file_size{0};
    std::atomic<int64_t> m_file_position{0};
    bool must_pause = false;
    bool running_file_command = false;
    bool m_is_active = false;
    bool cancelled_ = false;
    // SDCARD_RESET_FILE unloaded the file while its print timer ran: the
    // print ends cancelled when the timer stops.
    bool reset_while_printing_ = false;
    // What the first line of the file the machine could not do said (a
    // move of an axis not homed, out of range, an extrusion too cold): the
    // print goes on past such lines, but it ends in error, never complete.
    std::string first_refusal_;
    int src = 0;
    std::string taskid = "0";
    // Set while a print timer exists; the running timer removes itself from
    // the reactor at once and keeps this as the marker until it returns.
    ReactorTimer* work_timer = nullptr;
    std::vector<std::string> pending_lines;  // the next line is the last
    LineRunner line_runner_;
    SourceFactory source_factory_;
};
