// OpenSSL's state is left to the system at the process's end.
#pragma once

// Tells OpenSSL not to free its state from an exit handler. Unless told,
// OpenSSL frees every thread's state while the process exits, and a
// streaming thread of the media library (its DTLS element keeps OpenSSL
// error state) that ends at that moment frees its own state again: a double
// free that ends the process with a failure after a clean stop. Only OpenSSL's
// first initialisation decides this, so a process calls it first thing in
// main, before any library could start OpenSSL.
void keep_crypto_state_past_exit();
