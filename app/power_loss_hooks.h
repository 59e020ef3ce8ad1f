// Hooks for resuming a print after a power loss. No popup registers the answer
// and no code starts the writer thread in this system.
#pragma once

struct PopupRequest;

// The answer to "resume the interrupted print?": 0 deletes the snapshots,
// 1 resumes the print, anything else does nothing.
void break_save_resume_answer(PopupRequest* request, int choice);
// Thread body that runs the snapshot writer for ever.
void* break_save_writer_thread(void* unused);
