#pragma once

// A request to quit with an exit code. Start-up checks it after every step and
// stops there; main() closes the database and returns the code, whether or not
// the event loop is already running.
namespace Quit {

void request(int exitCode);
bool requested();
int exitCode();
void reset(); // for tests that start the application more than once

} // namespace Quit
