// Exit statuses: one meaning in all three programs (reachback, reachback-report and
// reachback-study), defined here and nowhere else. Header-only, so that the tests take
// the numbers from here. With several failures, a tool that goes on after one exits with
// the highest status it met.
#pragma once

namespace reachback::exit_status {

inline constexpr int SUCCESS = 0;
inline constexpr int INPUT = 1;   // an input cannot be read, or is not what it must be
inline constexpr int OUTPUT = 2;  // an output cannot be written, or would land on an input or another output
inline constexpr int MEMORY = 3;  // memory ran out
inline constexpr int USAGE = 4;   // wrong arguments
inline constexpr int SETUP = 5;   // the process cannot be set up: a closed descriptor 0, 1 or 2 and no null device

}  // namespace reachback::exit_status
