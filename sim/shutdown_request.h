// Shutdowns asked of the simulated firmware from outside while it runs (the
// simulator's SIGUSR1): a count that the firmware handlers compare with the
// count they have served.
#pragma once

// Safe in a signal handler.
void sim_request_shutdown();
unsigned sim_shutdown_requests();
