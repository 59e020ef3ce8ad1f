// Two output lines, GPIO 33 and GPIO 192, driven through the kernel's sysfs
// GPIO files by fixed shell commands (the exact lines, two blanks after
// "echo" included) run through the command runner. No result is tested:
// exporting a line twice fails in the shell and the next command runs anyway.
#pragma once

// Each returns the result of its last command (the setup of both: 0).
int gpio33_setup();
int gpio192_setup();
int gpio33_high();
int gpio33_low();
int gpio192_high();
int gpio192_low();
int gpio33_192_setup();
