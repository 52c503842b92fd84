#pragma once

// A request to quit with an exit code. Start-up checks it after every step and
// stops there; main() closes the database and returns the code, whether or not
// the event loop is already running.
namespace Quit {

void request(int exitCode);
bool requested();
int exitCode();
void reset(); // for tests that start the application more than once

// Work that a quit asked for with whenIdle() must not cut short: a print run,
// a fetch, an open message box, a report in flight. Held while it lasts.
class [[nodiscard]] Busy {
public:
    Busy();
    ~Busy();
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
};

// Quits with `exitCode` once no Busy is held: at once when none is, otherwise
// from the event loop after the last one has gone, so that the quit never
// lands inside the work, nor inside the handler that ended it.
void whenIdle(int exitCode);
// A quit asked for with whenIdle() still waits for the work at hand.
bool waitingForIdle();

} // namespace Quit
