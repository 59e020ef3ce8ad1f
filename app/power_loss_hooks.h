// Hooks for resuming a print after a power loss. No popup registers the answer
// yet; the snapshot writer runs when the power-loss module exists.
#pragma once

class Printer;
struct PopupRequest;

// The answer to "resume the interrupted print?": 0 deletes the snapshots,
// 1 resumes the print, anything else does nothing.
void break_save_resume_answer(PopupRequest* request, int choice);
// Starts the snapshot writer thread when the printer has a power-loss
// module (once); it is stopped at process exit.
void start_break_save_writer(Printer& printer);
// Stops and joins the writer thread, if one runs.
void stop_break_save_writer();
