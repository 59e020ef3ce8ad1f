// The printer host thread: builds the Printer and all modules, releases the
// process entry, then runs the host loop for ever without sleeping.
#pragma once

#include "app/startup_settings.h"

#include <semaphore.h>

extern sem_t host_ready_semaphore;

void* printer_host_thread(void* unused);

class Printer;

// Read on the host thread before the semaphore is posted; valid after the wait.
const StartupSettings& host_startup_settings();
// Set before the semaphore is posted when the host could not be built (a
// configuration error, already reported); the process then ends.
bool host_start_failed();
// Any thread: true once the host is built and its loop about to run (its
// modules are all there and stay for the process's life).
bool host_running();

// Printer::setup; a configuration error is reported and gives false.
bool build_printer_host(Printer& printer);
