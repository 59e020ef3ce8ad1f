/*
 * Connects the power-loss snapshots to the print start and to the process's life. The one writer
 * thread is held in a static pointer that writer_mutex guards; starting does nothing without the
 * module or when a writer exists.
 */
#include "app/power_loss_hooks.h"

#include "dormant/break_save.h"
#include "dormant/modules.h"
#include "host/printer.h"
#include "jobs/file_explorer.h"
#include "screens/ui_runtime.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {
std::atomic<int> ui_print_source{0};
std::mutex writer_mutex;
std::unique_ptr<BreakSaveWriter> writer;
} // namespace

void break_save_resume_answer(PopupRequest* /*request*/, int choice)
{
    BreakSave* snapshots = find_break_save(*get_printer());
    if (snapshots == nullptr)
        return;
    if (choice == 0) {
        snapshots->delete_save_files();
    } else if (choice == 1) {
        std::string file = snapshots->find_interrupted_file();
        explorer_set_file(file.c_str());
        ui_print_source.store(explorer_get_file_source(file.c_str()));
        ui_printing_prepare();
        explorer_print_file();
    }
}

void start_break_save_writer(Printer& printer)
{
    if (find_break_save(printer) == nullptr)
        return;
    std::lock_guard<std::mutex> lock(writer_mutex);
    if (writer != nullptr)
        return;
    writer = std::make_unique<BreakSaveWriter>(printer);
    // An exit through exit() stops the thread before the statics it uses go.
    std::atexit(stop_break_save_writer);
}

void stop_break_save_writer()
{
    std::unique_ptr<BreakSaveWriter> stopping;
    {
        std::lock_guard<std::mutex> lock(writer_mutex);
        // Taking the writer out under the lock lets stop() run without holding it. A second call,
        // such as the one at exit after an explicit stop, finds null and does nothing.
        stopping = std::move(writer);
    }
    if (stopping != nullptr)
        stopping->stop();
}
