// The file requests of the operator channel, standing in for the touch
// screen's file pages until they exist. They run on one thread of their own,
// which plays the user-interface thread (the explorer and the metadata reader
// belong to that thread):
//   files list <local|usb|folder>   folders first, then ".gcode" files, by name:
//                                   "dirs=N total=M entries=a/|b.gcode"
//   files preview <file>            the metadata read for the preview page
//   files print <file>              select the file and start its print
//   files history                   the history of printed files, newest first,
//                                   those of earlier runs too ("/user/history.txt")
#pragma once

#include <string>

void operator_files_start();
void operator_files_stop();
// Runs the request (the text after "files ") on the stand-in thread and
// returns its answer.
std::string operator_files_request(const std::string& request);
