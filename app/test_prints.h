// The test prints shipped in the resources are copied to the internal store
// when they are missing there.
#pragma once

// Returns true when a copy was attempted (the local file list is then refreshed).
bool copy_test_prints();
