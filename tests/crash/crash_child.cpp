// The program the crash campaign kills: Bramholt's own start-up, windows and
// event loop on a prepared folder. Once the opening's reports have settled it
// types a booking into the real field, presses the real Print button, waits
// until everything that followed has settled and closes the window.
//
//   crash-campaign-child FOLDER [--print REFERENCE [--again]] [--kill-statement N]
//                        [--kill-before-commit K] [--kill-after-commit K]
//                        [--kill-report-sent] [--kill-reply-started] [--printer-wait S]
//                        [--census FILE]
//
// --again              Enter the reference again once the first print has settled.
// --kill-statement N   SIGKILL just before the store's Nth statement of this run.
// --kill-before-commit K, --kill-after-commit K
//                      SIGKILL just before or just after the run's Kth commit.
// --kill-report-sent   SIGKILL as soon as a print report is in flight.
// --kill-reply-started SIGKILL once the reply to a print report has begun to arrive.
// --printer-wait S     How long the program waits for the printer's answer (its own otherwise).
// --census FILE        "commit N" for every commit (N: the COMMIT's statement number),
//                      then "statements N" when the run ends.
//
// Exit codes: 0 done, 2 bad arguments, 5 not settled in time; others are the program's.
#include "SystemRig.h"

#include "core/BramholtDb.h"
#include "service/ServiceConnection.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>

namespace {

using namespace Qt::Literals::StringLiterals;

// Written line by line as it happens, so what a run did is there whatever ends it.
class Census {
public:
    bool open(const QString &path)
    {
        file.setFileName(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    bool isOpen() const { return file.isOpen(); }
    void write(const char *what, int number)
    {
        if (file.isOpen())
            file.write(QByteArray(what) + ' ' + QByteArray::number(number) + '\n');
    }

private:
    QFile file;
};

Census census;
int statementsRun = 0;

struct KillPoint {
    int statement = 0;
    int beforeCommit = 0;
    int afterCommit = 0;
};

void watchStatements(const KillPoint &kill)
{
    BramholtDb::setTestHook([kill, commits = 0](BramholtDb::HookEvent event, int count) mutable {
        switch (event) {
        case BramholtDb::HookEvent::Statement:
            statementsRun = count;
            if (count == kill.statement)
                std::raise(SIGKILL);
            break;
        case BramholtDb::HookEvent::BeforeCommit:
            census.write("commit", count + 1);
            if (++commits == kill.beforeCommit)
                std::raise(SIGKILL);
            break;
        case BramholtDb::HookEvent::AfterCommit:
            if (commits == kill.afterCommit)
                std::raise(SIGKILL);
            break;
        }
    });
}

bool reportInFlight(MainWindow &window)
{
    return !window.MainWindowReportSocket()->jobsInFlight().isEmpty();
}

bool reportReplyStarted(MainWindow &window)
{
    const QList<QNetworkReply *> replies = window.MainWindowReportSocket()->findChildren<QNetworkReply *>();
    return std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    const QCommandLineOption print(u"print"_s, {}, u"reference"_s);
    const QCommandLineOption again(u"again"_s);
    const QCommandLineOption killStatement(u"kill-statement"_s, {}, u"n"_s);
    const QCommandLineOption killBeforeCommit(u"kill-before-commit"_s, {}, u"k"_s);
    const QCommandLineOption killAfterCommit(u"kill-after-commit"_s, {}, u"k"_s);
    const QCommandLineOption killReportSent(u"kill-report-sent"_s);
    const QCommandLineOption killReplyStarted(u"kill-reply-started"_s);
    const QCommandLineOption censusFile(u"census"_s, {}, u"file"_s);
    const QCommandLineOption printerWait(u"printer-wait"_s, {}, u"seconds"_s);
    parser.addOptions({print, again, killStatement, killBeforeCommit, killAfterCommit, killReportSent,
                       killReplyStarted, censusFile, printerWait});
    if (!parser.parse(QApplication::arguments()) || parser.positionalArguments().size() != 1)
        return 2;
    if (parser.isSet(censusFile) && !census.open(parser.value(censusFile)))
        return 2;
    watchStatements(KillPoint{parser.value(killStatement).toInt(), parser.value(killBeforeCommit).toInt(),
                              parser.value(killAfterCommit).toInt()});

    SystemRig rig;
    if (parser.isSet(printerWait))
        rig.setPrinterTimeOut(std::chrono::seconds(parser.value(printerWait).toInt()));
    const QString reference = parser.value(print);
    const std::function<bool(MainWindow &)> killWhen = parser.isSet(killReportSent) ? reportInFlight
                                                       : parser.isSet(killReplyStarted)
                                                           ? reportReplyStarted
                                                           : std::function<bool(MainWindow &)>();
    QTimer watch;
    int outcome = 0;
    const int code = rig.runProgramOn(parser.positionalArguments().constFirst(), [&](MainWindow &window) {
        if (killWhen) {
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (killWhen(window))
                    std::raise(SIGKILL);
            });
            watch.start(1);
        }
        bool settled = SystemRig::waitUntilSettled(window);
        if (settled && !reference.isEmpty())
            settled = rig.enterAndPrint(window, reference);
        if (settled && parser.isSet(again))
            settled = rig.enterAndPrint(window, reference);
        outcome = settled ? 0 : 5;
        // The window goes with its close: nothing may look at it after that.
        watch.stop();
        window.close();
    });
    census.write("statements", statementsRun);
    return code != 0 ? code : outcome;
}
