#include "ui/DesktopFileLauncher.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

DesktopFileLauncher::DesktopFileLauncher(QString opener, std::chrono::milliseconds deadline)
    : opener(opener.isEmpty() ? QStringLiteral("xdg-open") : std::move(opener)), deadline(deadline)
{
}

DesktopFileLauncher::~DesktopFileLauncher()
{
    for (QProcess *process : running.findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

void DesktopFileLauncher::launch(const QString &path, Opened opened)
{
    auto *process = new QProcess(&running);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);

    // The first answer counts; the opener may go on after the deadline's.
    auto pending = std::make_shared<Opened>(std::move(opened));
    const auto answer = [pending, timer](int code) {
        timer->stop();
        if (const Opened call = std::exchange(*pending, {}))
            call(code);
    };
    // The answer may run a message box's event loop, in which the launcher
    // and its openers can go.
    const auto end = [answer, guarded = QPointer<QProcess>(process)](int code) {
        answer(code);
        if (guarded)
            guarded->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, process, [answer] { answer(0); });
    QObject::connect(process, &QProcess::finished, process, [end](int exitCode, QProcess::ExitStatus status) {
        end(status == QProcess::NormalExit ? exitCode : -1);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(-1);
    });
    timer->start(deadline);
    process->start(opener, {path});
}
