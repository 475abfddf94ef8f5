// The program body: the application object, the four windows in their
// order, the message loop.
#pragma once

namespace qv {

// Runs the program with the backend installed by the caller; the exit code.
int RunProgram();

}  // namespace qv
