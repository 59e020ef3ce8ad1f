// The printer host thread: builds the Printer and all modules, releases the
// process entry, then runs the host loop for ever without sleeping.
#pragma once

#include "host/startup_settings.h"

#include <semaphore.h>

extern sem_t host_ready_semaphore;

void* printer_host_thread(void* unused);

// Read on the host thread before the semaphore is posted; valid after the wait.
const StartupSettings& host_startup_settings();
