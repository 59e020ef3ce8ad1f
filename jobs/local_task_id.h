// The local task id of a print started on the printer: a random UUID in its
// 36-character text form.
#pragma once

#include <string>

std::string new_local_task_id();
