/*
 * Holds the shared print-started flag, which starts at 0 (not started).
 */
#include "screens/ui_pending_links.h"

std::atomic<int> ui_print_started{0};
