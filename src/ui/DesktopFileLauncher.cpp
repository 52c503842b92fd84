#include "ui/DesktopFileLauncher.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// Starts `opener` with `path` in a session of its own, its standard streams
// on /dev/null, none of the program's other files open and every signal at
// its default: nothing the program does on its way out (a hang-up, a signal
// to its group, its sockets closing) reaches it. The pid, or -1.
pid_t spawnOpener(const QString &opener, const QString &path)
{
    QByteArray program = QFile::encodeName(opener);
    QByteArray file = QFile::encodeName(path);
    char *const argv[] = {program.data(), file.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// One opener started: its exit (or the deadline) gives the answer. Going
// before the opener has ended leaves it running.
class Opener final : public QObject {
public:
    Opener(pid_t pid, std::chrono::milliseconds deadline, FileLauncher::Opened opened, QObject *parent)
        : QObject(parent), pid(pid), pending(std::move(opened))
    {
        deadlineTimer.setSingleShot(true);
        connect(&deadlineTimer, &QTimer::timeout, this, [this] { answer(0); });
        deadlineTimer.start(deadline);

        exitFd = int(syscall(SYS_pidfd_open, pid, 0));
        if (exitFd >= 0) {
            exited = new QSocketNotifier(exitFd, QSocketNotifier::Read, this);
            connect(exited, &QSocketNotifier::activated, this, &Opener::checkExit);
        } else {
            // A kernel or sandbox without process descriptors: the exit is looked for.
            look = new QTimer(this);
            connect(look, &QTimer::timeout, this, &Opener::checkExit);
            look->start(100);
        }
        // It may have ended already.
        QMetaObject::invokeMethod(this, &Opener::checkExit, Qt::QueuedConnection);
    }
    ~Opener() override { stopWatching(); }
    Opener(const Opener &) = delete;
    Opener &operator=(const Opener &) = delete;

private:
    void checkExit()
    {
        if (!watching)
            return;
        // Through the descriptor the wait can only ever name this opener,
        // never a later child that reuses its number.
        siginfo_t info{};
        const int waited = exitFd >= 0 ? waitid(P_PIDFD, id_t(exitFd), &info, WEXITED | WNOHANG)
                                       : waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
        if (waited != 0) {
            if (errno == EINTR)
                return;
            // Its end cannot be read: ECHILD when it was taken first (the
            // program runs with SIGCHLD ignored, so the system takes it).
            // That says nothing of a failure: it counts as an opener still
            // running at the deadline does, as opened.
            end(0);
            return;
        }
        if (info.si_pid == 0)
            return;
        end(info.si_code == CLD_EXITED ? info.si_status : -1);
    }

    // Its end is read once: nothing waits for that process again. The answer
    // may run a message box's event loop, in which the launcher and its
    // openers can go.
    void end(int code)
    {
        stopWatching();
        const QPointer<Opener> guarded(this);
        answer(code);
        if (guarded)
            deleteLater();
    }

    void stopWatching()
    {
        watching = false;
        if (exited)
            exited->setEnabled(false);
        if (look)
            look->stop();
        if (exitFd >= 0)
            ::close(exitFd);
        exitFd = -1;
    }

    // The first answer counts; the opener may go on after the deadline's.
    void answer(int code)
    {
        deadlineTimer.stop();
        if (const FileLauncher::Opened call = std::exchange(pending, {}))
            call(code);
    }

    pid_t pid;
    int exitFd = -1;
    QSocketNotifier *exited = nullptr; // with a process descriptor
    QTimer *look = nullptr;            // without one
    bool watching = true;              // until the exit is read
    FileLauncher::Opened pending;
    QTimer deadlineTimer;
};

} // namespace

DesktopFileLauncher::DesktopFileLauncher(QString opener, std::chrono::milliseconds deadline)
    : opener(opener.isEmpty() ? QStringLiteral("xdg-open") : std::move(opener)), deadline(deadline)
{
}

// The openers still running are left to run, unanswered; the system takes
// them over when the program ends.
DesktopFileLauncher::~DesktopFileLauncher() = default;

void DesktopFileLauncher::launch(const QString &path, Opened opened)
{
    const pid_t pid = spawnOpener(opener, path);
    if (pid < 0) {
        // Answered from the event loop, as an opener's exit is.
        QMetaObject::invokeMethod(
            &running, [opened = std::move(opened)] { opened(-1); }, Qt::QueuedConnection);
        return;
    }
    new Opener(pid, deadline, std::move(opened), &running);
}
