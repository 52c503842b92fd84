// The whole program against its peers: the printer emulator paced at
// 115,200 baud and the service stub, each a process of its own.
//
// - Print path: the largest demo booking (an Advance fare, its two
//   reservations and a supplement: three tickets) typed into the real field
//   and printed with the real button, from the click until the service has
//   acknowledged the report; beside it the wire time of the print frames and
//   their answers in the same run, and the program's own share of the time:
//   what is left once the wire and the emulator's own turnaround (from its
//   record) are taken off.
// - Start-up, from the second start on (the update check running): what the
//   user waits for, from the start of a new process running the program's
//   start-up to its start box painted and ready for input, plus from the
//   box's answer to the main window painted and ready, beside the wire time
//   of the PECTAB frames that start-up sent; the data set load and the
//   PECTAB load timed apart; and beside each such start a bare Qt window's,
//   to its window painted and ready. The user takes --think ms (default 300)
//   to read the box; work the program does meanwhile is not waited for,
//   unless it makes the answer late.
//
// Each figure is measured --runs times (default 5); the median and the
// spread are printed, with the machine's load over its runs. Run by
// ./scripts/bench in a Release build.

#include "BenchLoad.h"
#include "SystemRig.h"

#include "core/App.h"
#include "core/BramholtDb.h"
#include "core/RecordSet.h"
#include "platform/Config.h"
#include "platform/SerialPortDirectory.h"
#include "printer/Newbury.h"
#include "ui/MainWindow.h"
#include "ui/Startup.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 11;
const QString kLargestBooking = QStringLiteral("ADVANCEX10");
const char *const kChildMode = "--startup-child";

qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

constexpr double kByteUs = kBitsPerByte * 1e6 / kBaud;

// The block commands of one letter in a stretch of the printer's record (its
// lines stamped with their monotonic time): the bytes they and their answers
// took on the line, when the first frame began to arrive and when the last
// answer had gone, and the emulator's own time from each frame's last byte to
// its answer's first (the command carried out, the ticket recorded): a real
// printer's time, not the program's.
struct Frames {
    qint64 bytes = 0;
    qint64 firstStartUs = 0;
    qint64 lastEndUs = 0;
    qint64 turnaroundUs = 0;
    double wireMs() const { return double(bytes) * kByteUs / 1000.0; }
    double turnaroundMs() const { return double(turnaroundUs) / 1000.0; }
};

Frames framesOf(const QString &record, qint64 fromOffset, char letter)
{
    QFile file(record);
    Frames frames;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(fromOffset))
        return frames;
    bool counting = false;
    qint64 receivedUs = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 3)
            continue;
        const qint64 us = words.at(0).toLongLong();
        const QByteArray bytes = QByteArray::fromHex(words.mid(2).join());
        if (words.at(1) == "recv") {
            counting = bytes.size() > 3 && bytes[0] == '\x01' && bytes[3] == letter;
            if (!counting)
                continue;
            frames.bytes += bytes.size();
            // Stamped when its last byte came in.
            receivedUs = us;
            if (frames.firstStartUs == 0)
                frames.firstStartUs = us - qint64(double(bytes.size()) * kByteUs);
        } else if (words.at(1) == "sent" && counting) {
            frames.bytes += bytes.size();
            // Stamped before its first byte went.
            frames.turnaroundUs += us - receivedUs;
            frames.lastEndUs = us + qint64(double(bytes.size()) * kByteUs);
            counting = false;
        }
    }
    return frames;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

struct Spread {
    QList<double> values;
    std::vector<double> loads; // the machine's, as each value was taken

    Spread &operator<<(double value)
    {
        values << value;
        loads.push_back(BenchLoad::now());
        return *this;
    }
    QString text(const char *unit) const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.isEmpty())
            return QStringLiteral("no runs");
        return QStringLiteral("median %1 %4 (min %2, max %3, %5 runs, %6)")
            .arg(v.at(v.size() / 2), 0, 'f', 2)
            .arg(v.constFirst(), 0, 'f', 2)
            .arg(v.constLast(), 0, 'f', 2)
            .arg(QLatin1String(unit))
            .arg(v.size())
            .arg(QString::fromStdString(BenchLoad::text(loads)));
    }
};

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The moments the child reached main() and had its QApplication.
qint64 mainEnteredUs = 0;
qint64 applicationMadeUs = 0;
// How long the child's user reads the start box before answering it.
int thinkMs = 300;

// Plays the user at the start's message boxes, the real ones: once a box has
// painted and its event loop has nothing left to do, the user reads it for
// thinkMs and presses its button. Stamps the first box's moments.
class BoxAnswerer : public QObject {
public:
    qint64 readyUs = 0;  // painted, loop idle: the box can be read and answered
    qint64 answerUs = 0; // the moment the user presses (planned, not when the loop got to it)

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *box = qobject_cast<QMessageBox *>(static_cast<QWidget *>(watched)->window());
        if (!box || answering.contains(box))
            return false;
        answering << box;
        QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, box,
            [this, box] {
                const bool first = readyUs == 0;
                if (first) {
                    readyUs = monotonicUs();
                    answerUs = readyUs + qint64(thinkMs) * 1000;
                }
                QTimer::singleShot(first ? thinkMs : 0, box, [box] {
                    if (QAbstractButton *button = box->buttons().value(0))
                        button->click();
                });
            },
            Qt::SingleShotConnection);
        return false;
    }

private:
    QList<QPointer<QMessageBox>> answering;
};

// The child: the program's start-up on `folder` with the real message boxes;
// prints the moments the start box was ready and answered, and the main
// window shown with its loop idle, ready for input; then ends.
int startupChild(QApplication &application, const QString &folder)
{
    BoxAnswerer answerer;
    application.installEventFilter(&answerer);
    StartupHooks hooks;
    hooks.appFolder = folder;
    qint64 shownUs = 0;
    hooks.mainWindowShown = [&](MainWindow &window) {
        QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &window,
            [&shownUs, &window] {
                shownUs = monotonicUs();
                window.close();
            },
            Qt::SingleShotConnection);
    };
    const int code = runBramholt(application, hooks);
    std::printf("main %lld\napplication %lld\nready %lld\nanswer %lld\nshown %lld\n",
                static_cast<long long>(mainEnteredUs), static_cast<long long>(applicationMadeUs),
                static_cast<long long>(answerer.readyUs), static_cast<long long>(answerer.answerUs),
                static_cast<long long>(shownUs));
    return shownUs > 0 && answerer.readyUs > 0 ? code : 1;
}

// A bare Qt program's own start-up, from its process start to its window shown.
double bareWindowMs()
{
    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 startUs = monotonicUs();
    bare.start(QStringLiteral(BARE_WINDOW_PROGRAM), {});
    if (!bare.waitForFinished(60000) || bare.exitCode() != 0)
        return 0;
    const QByteArray out = bare.readAll();
    const qsizetype at = out.indexOf("shown ");
    return at < 0 ? 0 : double(out.mid(at + 6).split('\n').value(0).toLongLong() - startUs) / 1000.0;
}

// Runs the event loop as the program's own runs (asleep until something
// arrives) until the print has settled, checking before each wait.
// QTest::qWait sleeps between its turns instead, so each hop between the
// network thread and this one could wait up to that sleep, charged to the
// program.
bool waitForSettled(const MainWindow &window)
{
    QEventLoop loop;
    const auto check = [&] {
        if (SystemRig::settled(window))
            loop.quit();
    };
    const QMetaObject::Connection idle = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    if (!SystemRig::settled(window))
        loop.exec();
    QObject::disconnect(idle);
    return SystemRig::settled(window);
}

// Copies of the largest demo booking under references of their own, so each
// run prints it afresh.
bool writeBookings(const QString &path, int copies)
{
    QFile demo(SystemRigPrograms::demoData() + QStringLiteral("/bookings.json"));
    if (!demo.open(QIODevice::ReadOnly))
        return false;
    QJsonObject largest;
    for (const QJsonValue &b : QJsonDocument::fromJson(demo.readAll()).array())
        if (b.toObject().value(u"reference").toString() == kLargestBooking)
            largest = b.toObject();
    QJsonArray out;
    for (int i = 0; i < copies; ++i) {
        QJsonObject copy = largest;
        copy.insert(QStringLiteral("reference"), QStringLiteral("BENCHX%1").arg(i, 4, 10, QLatin1Char('0')));
        out.append(copy);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(out).toJson()) > 0;
}

void printPath(SystemRig &rig, int runs)
{
    const QString record = rig.printerRecord();
    Spread total;
    Spread wire;
    Spread turnaround;
    Spread share;
    Spread before;
    Spread between;
    Spread after;
    rig.runProgram([&](MainWindow &window) {
        for (int i = 0; i < runs; ++i) {
            const QString reference = QStringLiteral("BENCHX%1").arg(i, 4, 10, QLatin1Char('0'));
            SystemRig::typeReference(window, reference);
            const qint64 offset = fileSize(record);
            const qint64 startUs = monotonicUs();
            rig.pressPrint(window);
            if (!waitForSettled(window))
                print(QStringLiteral("%1 did not settle").arg(reference));
            const qint64 endUs = monotonicUs();
            const Frames prints = framesOf(record, offset, 'D');
            const double elapsedMs = double(endUs - startUs) / 1000.0;
            total << elapsedMs;
            wire << prints.wireMs();
            turnaround << prints.turnaroundMs();
            share << 100.0 * (elapsedMs - prints.wireMs() - prints.turnaroundMs()) / prints.wireMs();
            before << double(prints.firstStartUs - startUs) / 1000.0;
            between << double(prints.lastEndUs - prints.firstStartUs) / 1000.0 - prints.wireMs() -
                           prints.turnaroundMs();
            after << double(endUs - prints.lastEndUs) / 1000.0;
        }
        window.close();
    });
    print(QStringLiteral("Print path, %1 (3 tickets), click to acknowledged report:").arg(kLargestBooking));
    print(QStringLiteral("  elapsed                 %1").arg(total.text("ms")));
    print(QStringLiteral("  print frames' wire      %1").arg(wire.text("ms")));
    print(QStringLiteral("  printer's turnaround    %1 (the emulator's, frame in to answer out)")
              .arg(turnaround.text("ms")));
    print(QStringLiteral(
              "  program share           %1 of the wire time, less wire and turnaround (goal under 14)")
              .arg(share.text("%")));
    print(QStringLiteral("  click to first frame    %1 (fetch, store, first ticket built)")
              .arg(before.text("ms")));
    print(QStringLiteral(
              "  between the frames      %1 (tickets built, outcomes committed; less wire and turnaround)")
              .arg(between.text("ms")));
    print(QStringLiteral("  last answer to settled  %1 (report and its answer)").arg(after.text("ms")));
}

void startUp(SystemRig &rig, int runs)
{
    const QString record = rig.printerRecord();
    Spread startup;
    Spread wire;
    Spread pectabTurnaround;
    Spread beyond;
    Spread toMain;
    Spread application;
    Spread bare;
    Spread overBare;
    Spread boxReady;
    Spread answerToShown;
    // The first start of an installation does not check for updates; the
    // starts measured are the later ones, which do.
    for (int i = -1; i < runs; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Its preferences in the rig's folder: the second start on checks for updates, at the stub.
        child.setProcessEnvironment(rig.childEnvironment());
        const qint64 offset = fileSize(record);
        const qint64 startUs = monotonicUs();
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kChildMode), rig.folder(), QString::number(thinkMs)});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            print(QStringLiteral("start-up run failed: ") + QString::fromLocal8Bit(child.readAll()));
            return;
        }
        if (i < 0)
            continue;
        const QByteArray out = child.readAll();
        const auto moment = [&](const QByteArray &name) {
            const qsizetype at = out.indexOf(name + ' ');
            return at < 0 ? 0 : out.mid(at + name.size() + 1).split('\n').value(0).toLongLong();
        };
        toMain << double(moment("main") - startUs) / 1000.0;
        application << double(moment("application") - moment("main")) / 1000.0;
        // What the user waits for: the start box ready, then from the answer
        // to the main window ready; not the time spent reading the box.
        const double readyMs = double(moment("ready") - startUs) / 1000.0;
        const double afterAnswerMs = double(moment("shown") - moment("answer")) / 1000.0;
        const double ms = readyMs + afterAnswerMs;
        boxReady << readyMs;
        answerToShown << afterAnswerMs;
        const Frames pectabFrames = framesOf(record, offset, 'P');
        const double onLine = pectabFrames.wireMs();
        startup << ms;
        wire << onLine;
        pectabTurnaround << pectabFrames.turnaroundMs();
        beyond << ms - onLine;

        const double bareMs = bareWindowMs();
        bare << bareMs;
        overBare << (ms - onLine) / bareMs;
    }

    // The two loads apart, in this process, on the same printer.
    Spread dataSet;
    Spread pectabs;
    Spread pectabWire;
    RecordingNotifier notifier;
    for (int i = 0; i < runs; ++i) {
        App app;
        app.FormatNames = {"P02", "X01", "X02", "X03", "X04", "X05", "X06", "X07",
                           "X08", "X09", "X10", "X11", "B2",  "G",   "K1"};
        qint64 t = monotonicUs();
        app.ParseXML();
        dataSet << double(monotonicUs() - t) / 1000.0;
        Newbury::Initialise(rig.printerDevice());
        const qint64 offset = fileSize(record);
        t = monotonicUs();
        const bool loaded = app.LoadPECTABS();
        pectabs << double(monotonicUs() - t) / 1000.0;
        pectabWire << framesOf(record, offset, 'P').wireMs();
        if (!loaded)
            print(QStringLiteral("PECTAB load failed"));
    }
    Newbury::Initialise(QString());

    // The installation's own encrypted database: its key and a first read.
    Spread databaseOpen;
    Config config;
    QString reason;
    config.load(rig.folder() + QStringLiteral("/Bramholt.conf"), &reason);
    for (int i = 0; i < runs; ++i) {
        const qint64 t = monotonicUs();
        BramholtDb db(rig.folder() + QStringLiteral("/Bramholt.SQLITE3"));
        db.setEncryptionKey(config.DatabaseKey);
        const bool read = db.connect() && db.select(QStringLiteral("SELECT Value FROM Params")).has_value();
        databaseOpen << double(monotonicUs() - t) / 1000.0;
        db.close();
        if (!read)
            print(QStringLiteral("database open failed"));
    }

    // One listing of the system's serial ports, which a start makes once.
    Spread portListing;
    for (int i = 0; i < runs; ++i) {
        const qint64 t = monotonicUs();
        SerialPortDirectory::ports();
        portListing << double(monotonicUs() - t) / 1000.0;
    }

    print(QStringLiteral("Start-up (second start on, update check on), what the user waits for:"));
    print(QStringLiteral("  start box ready    %1 (process start to the box painted, its loop idle)")
              .arg(boxReady.text("ms")));
    print(
        QStringLiteral("  answer to shown    %1 (the box answered to the main window painted, its loop idle)")
            .arg(answerToShown.text("ms")));
    print(QStringLiteral("  start-up           %1 (the two together; the %2 ms of reading left out)")
              .arg(startup.text("ms"))
              .arg(thinkMs));
    print(QStringLiteral("  PECTAB wire        %1").arg(wire.text("ms")));
    print(QStringLiteral("  printer turnaround %1 (the emulator's, not taken off)")
              .arg(pectabTurnaround.text("ms")));
    print(QStringLiteral("  start-up less wire %1").arg(beyond.text("ms")));
    print(QStringLiteral("  bare Qt window     %1 (process start to shown, its loop idle, beside each run)")
              .arg(bare.text("ms")));
    print(QStringLiteral("  less wire / bare   %1 (goal at most 3.5)").arg(overBare.text("x")));
    print(QStringLiteral("  to main()          %1 (exec, libraries)").arg(toMain.text("ms")));
    print(QStringLiteral("  QApplication       %1").arg(application.text("ms")));
    print(QStringLiteral("  database open      %1 (key, first read)").arg(databaseOpen.text("ms")));
    print(QStringLiteral("  serial port list   %1 (one listing)").arg(portListing.text("ms")));
    print(QStringLiteral("  data set load      %1").arg(dataSet.text("ms")));
    print(QStringLiteral("  PECTAB load        %1, of which wire %2")
              .arg(pectabs.text("ms"), pectabWire.text("ms")));
}

} // namespace

int main(int argc, char *argv[])
{
    mainEnteredUs = monotonicUs();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    applicationMadeUs = monotonicUs();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String(kChildMode)) {
        thinkMs = arguments.at(3).toInt();
        return startupChild(application, arguments.at(2));
    }
    QStandardPaths::setTestModeEnabled(true);

    int runs = 5;
    const qsizetype runsAt = arguments.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < arguments.size())
        runs = std::max(1, arguments.at(runsAt + 1).toInt());
    const qsizetype thinkAt = arguments.indexOf(QStringLiteral("--think"));
    if (thinkAt > 0 && thinkAt + 1 < arguments.size())
        thinkMs = std::max(0, arguments.at(thinkAt + 1).toInt());

    SystemRig rig;
    const QString bookings = rig.folder() + QStringLiteral("/bench-bookings.json");
    if (!writeBookings(bookings, runs) || !rig.startPrinter({}, kBaud, true) || !rig.startService(bookings) ||
        !rig.prepareInstallation()) {
        print(QStringLiteral("cannot set up: ") + rig.error);
        return 1;
    }
    startUp(rig, runs);
    printPath(rig, runs);
    return 0;
}
