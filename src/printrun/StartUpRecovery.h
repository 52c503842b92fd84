#pragma once

// The last step of the main window's opening: every job an earlier run left
// unfinished is closed and reported.
namespace StartUpRecovery {

void run();

} // namespace StartUpRecovery
