// bramholt-fuzz-seeds OUTDIR: writes the fuzz targets' starting inputs from
// the tests' own fixtures, so the seeds follow them: the printer emulator's
// answers to each command and scripted fault, the shipped data set cut into
// one small document per supported format, the service stub's documents
// holding the representative coupon of every format, and the update tests'
// feed.
#include "CouponFixtures.h"
#include "FuzzKit.h"
#include "PrinterAnswerInput.h"

#include "definitions/DataSetReader.h"
#include "definitions/PectabLoader.h"
#include "peers/printer/PrinterEmulator.h"
#include "peers/service/StubBookings.h"
#include "printer/NewburyProtocol.h"
#include "update/FeedPeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Output folder from the command line, set in main before any seed is written; each target gets a
// subfolder under it.
QString outRoot;

// The SHA-1 name means identical inputs land in the same file, so duplicates do not pile up.
void writeSeed(const QString &target, const QByteArray &input)
{
    const QDir dir(outRoot + u'/' + target);
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        FuzzKit::fail("cannot make the seed folder", dir.path());
    // Named by content, as libFuzzer names its own inputs.
    QFile file(
        dir.filePath(QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex())));
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
        FuzzKit::fail("cannot write a seed", file.fileName());
}

// ---- printer answers -----------------------------------------------------

class Line {
public:
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. Raw mode passes
    // bytes unchanged, with no echo, line editing or CR/LF translation. Failing to open the device
    // or read its mode aborts the run.
    explicit Line(const QString &path) : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY))
    {
        termios mode{};
        if (fd < 0 || tcgetattr(fd, &mode) != 0)
            FuzzKit::fail("cannot open the emulator's line", path);
        cfmakeraw(&mode);
        tcsetattr(fd, TCSANOW, &mode);
    }
    ~Line() { ::close(fd); }

    // Writes `frame` and gathers the answer until the line has been quiet a while.
    QByteArray exchange(const QByteArray &frame)
    {
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            FuzzKit::fail("cannot write to the emulator");
        QByteArray answer;
        QElapsedTimer total;
        total.start();
        pollfd p{fd, POLLIN, 0};
        // Each poll waits up to 200 ms, so the answer ends after 200 ms of silence, on a read of 0
        // or an error, or once 3 s have passed. The total is checked only between polls, so a
        // final wait can take it to about 3.2 s.
        while (total.elapsed() < 3000 && ::poll(&p, 1, 200) > 0) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
        return answer;
    }

private:
    int fd;
};

// Writes two seeds for each non-empty answer: the whole answer as one piece, then one-byte pieces.
// At most 255 one-byte sizes fit the layout, so a longer answer's remainder comes as one last
// piece.
void writeAnswerSeeds(const QString &command, int requestId, const QByteArray &answer)
{
    if (answer.isEmpty())
        return;
    writeSeed(QStringLiteral("printer_answer"), PrinterAnswerInput::make(command, requestId, answer));
    // The same bytes arriving one at a time.
    writeSeed(QStringLiteral("printer_answer"),
              PrinterAnswerInput::make(command, requestId, answer,
                                       QList<int>(std::min<qsizetype>(answer.size(), 255), 1)));
}

// Sends each block command under each scripted fault, then each single-byte command plain and with
// a checksum fault, and seeds every answer. It reads P02 from app.Formats, so ParseXML must
// already have run.
void makePrinterSeeds(App &app)
{
    PrinterEmulator emulator;
    QString error;
    if (!emulator.start(&error))
        FuzzKit::fail("cannot start the printer emulator", error);
    Line line(emulator.devicePath());
    const XmlNode *p02 = app.Formats->find(QStringLiteral("P02"));
    FuzzKit::check(p02 != nullptr, "the shipped data set has no P02");
    // The P command carries the real P02 definitions, so the load answer comes from a genuine
    // PECTAB.
    const QString definitions = PectabLoader::definitionsOf(app, QStringLiteral("P02"), *p02);

    struct Command {
        QString letter;
        QString fields;
    };
    const QList<Command> commands = {
        {QStringLiteral("P"), QStringLiteral("0A1") + definitions + QStringLiteral("v")},
        {QStringLiteral("D"), QStringLiteral("0A1") + QStringLiteral("X\r\n").repeated(14)},
        {QStringLiteral("D"), QStringLiteral("0Z9") + QStringLiteral("X\r\n")}, // no such PECTAB
        {QStringLiteral("E"), QStringLiteral("A1")},
        {QStringLiteral("L"), QStringLiteral("100")},
        {QStringLiteral("C"), QStringLiteral("0")},
        {QStringLiteral("S"), QString()}, // not one the printer knows
    };
    using Kind = PrinterEmulator::Fault::Kind;
    // Defaults: status code "00", no NAK, no delay.
    auto fault = [](Kind kind, const QByteArray &code = "00", bool nak = false, int delayMs = 0) {
        PrinterEmulator::Fault f;
        f.kind = kind;
        f.code = code;
        f.nak = nak;
        f.delayMs = delayMs;
        return f;
    };
    // The leading nullopt gives each command's clean answer. 7 commands under 13 entries make 91
    // exchanges, plus 7 more for the OtherRequestId case.
    const QList<std::optional<PrinterEmulator::Fault>> faults = {
        std::nullopt,
        fault(Kind::Status, "05", true),
        fault(Kind::Status, "99", true),
        fault(Kind::Status, "30"),
        fault(Kind::Status, "40"),
        fault(Kind::LongStatus, "00"),
        fault(Kind::LongStatus, "65", true),
        fault(Kind::ChecksumFailure),
        fault(Kind::OtherRequestId),
        fault(Kind::SubAfterAck),
        fault(Kind::SubAfterStatusStx),
        fault(Kind::Partial),
        fault(Kind::Chatter, "00", false, 5),
    };
    // Advanced before each frame and wrapped from 99 to 10, so the first frame uses 11. Successive
    // frames differ, and every number stays in the 10..99 range that make and parse carry.
    int requestId = 10;
    for (const Command &command : commands) {
        for (const std::optional<PrinterEmulator::Fault> &f : faults) {
            // The fault is scripted before the exchange it is meant to affect.
            if (f)
                emulator.scriptFault(command.letter, *f);
            requestId = requestId >= 99 ? 10 : requestId + 1;
            const QByteArray answer = line.exchange(
                Newbury::blockFrame(QString::number(requestId), command.letter, command.fields));
            writeAnswerSeeds(command.letter, requestId, answer);
            if (f && f->kind == Kind::OtherRequestId) {
                // A late answer to an earlier request, then this one's own.
                const QByteArray own = line.exchange(
                    Newbury::blockFrame(QString::number(requestId), command.letter, command.fields));
                // The seed joins the first answer with the answer to the repeated frame, both
                // under the same request number, as the driver would receive them.
                writeAnswerSeeds(command.letter, requestId, answer + own);
            }
        }
    }
    for (const QString &name : {QStringLiteral("[ENQ]"), QStringLiteral("[BEL]"), QStringLiteral("[EM]")}) {
        for (const std::optional<PrinterEmulator::Fault> &f :
             {std::optional<PrinterEmulator::Fault>{}, std::optional(fault(Kind::ChecksumFailure))}) {
            if (f)
                emulator.scriptFault(name, *f);
            // Single-byte commands carry no number; make stores 10 as offset 0, and parse ignores
            // it for them.
            writeAnswerSeeds(name, 10, line.exchange(Newbury::singleByteFrame(name)));
        }
    }
    emulator.stop();
}

// ---- data set ------------------------------------------------------------

QString firstMatch(const QString &text, const QString &pattern)
{
    // Returns the whole first match, or an empty string when there is none. Dots match newlines,
    // so multi-line elements are found, and the lazy patterns stop at the first closing tag.
    return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)
        .match(text)
        .captured(0);
}

// A document of the data set's header, the literals `format` places and
// `format` itself.
QByteArray dataSetDocument(const QString &whole, const QString &format)
{
    // Each header part is the first occurrence in the shipped data set; a part that is absent
    // becomes empty and is simply left out of the document.
    const QString environment =
        firstMatch(whole, QStringLiteral("<ASSIST_ENVIRONMENT>.*?</ASSIST_ENVIRONMENT>"));
    // Only the opening CCST_X tag is copied; its closing tag is written at the end of the
    // document.
    const QString ccstX = firstMatch(whole, QStringLiteral("<CCST_X[^>]*>"));
    const QString liveFrom = firstMatch(whole, QStringLiteral("<LIVE_FROM>.*?</LIVE_FROM>"));
    const QString literals = firstMatch(whole, QStringLiteral("<LITERALS>.*?</LITERALS>"));
    QString usedLiterals;
    // Collects the IDs of literals that format places, each once, so each used literal is copied a
    // single time.
    const QRegularExpression placed(QStringLiteral("<LITERAL ID=\"([^\"]+)\""));
    QStringList seen;
    for (const QRegularExpressionMatch &m : placed.globalMatch(format)) {
        if (seen.contains(m.captured(1)))
            continue;
        seen << m.captured(1);
        // The ID is escaped so regex characters in it match literally; a literal the data set
        // lacks adds nothing.
        usedLiterals += firstMatch(literals, QStringLiteral("<LITERAL ID=\"") +
                                                 QRegularExpression::escape(m.captured(1)) +
                                                 QStringLiteral("\">.*?</LITERAL>"));
    }
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CCST>") + environment + ccstX +
            liveFrom + QStringLiteral("<LITERALS>") + usedLiterals + QStringLiteral("</LITERALS><FORMATS>") +
            format + QStringLiteral("</FORMATS></CCST_X></CCST>"))
        .toUtf8();
}

// `format` with only its first few placements of each kind.
QString trimmedFormat(const QString &format)
{
    // Runs for LITERAL placements, then FIELD placements, keeping only the first three of each
    // kind. With five FIELD placements, the first three remain, and the text between all five is
    // kept.
    QString out = format;
    for (const char *kind : {"LITERAL", "FIELD"}) {
        const QRegularExpression placement(QStringLiteral("<%1 ID=[^>]*>.*?</%1>").arg(QLatin1String(kind)),
                                           QRegularExpression::DotMatchesEverythingOption);
        int kept = 0;
        QString rebuilt;
        qsizetype from = 0;
        for (const QRegularExpressionMatch &m : placement.globalMatch(out)) {
            // The text before a match is always copied; only matches past the third are dropped.
            rebuilt += out.mid(from, m.capturedStart() - from);
            if (++kept <= 3)
                rebuilt += m.captured(0);
            from = m.capturedEnd();
        }
        // Appends whatever follows the last match.
        out = rebuilt + out.mid(from);
    }
    return out;
}

// Writes two dataset seeds per supported format, the full format and the trimmed one; a format
// missing from the shipped data set aborts the run.
void makeDataSetSeeds()
{
    const QString whole = QString::fromUtf8(DataSetReader::embeddedXml());
    for (const QString &formatID : CouponFixtures::formatIDs()) {
        const QString format =
            firstMatch(whole, QStringLiteral("<FORMAT ID=\"") + formatID + QStringLiteral("\">.*?</FORMAT>"));
        FuzzKit::check(!format.isEmpty(), "the shipped data set lacks a supported format", formatID);
        writeSeed(QStringLiteral("dataset"), dataSetDocument(whole, format));
        writeSeed(QStringLiteral("dataset"), dataSetDocument(whole, trimmedFormat(format)));
    }
}

// ---- service replies -----------------------------------------------------

StubBookings::Coupon stubCoupon(const RecordSet &row)
{
    const CouponFixtures::ServiceCoupon coupon = CouponFixtures::serviceCoupon(row);
    return {coupon.attributes, coupon.magstripe};
}

// Stores a representative booking per format and reads back its coupons and related coupons. It
// seeds one fetch reply per format, one with every coupon and one with none, then error and report
// replies. Formats that yield no coupon rows get no seed of their own.
void makeServiceSeeds()
{
    BramholtDb &db = FuzzKit::database();
    QList<StubBookings::Coupon> all;
    for (const QString &formatID : CouponFixtures::formatIDs()) {
        std::optional<CouponFixtures::Representative> r = CouponFixtures::insertRepresentative(db, formatID);
        FuzzKit::check(r.has_value(), "cannot make a representative coupon", formatID);
        QList<StubBookings::Coupon> coupons;
        // related() may be null; each set is read from its first row.
        for (RecordSet *rows : {r->coupons(), r->related()}) {
            if (!rows)
                continue;
            for (rows->moveFirst(); !rows->eof(); rows->moveNext())
                coupons << stubCoupon(*rows);
        }
        if (coupons.isEmpty())
            continue;
        writeSeed(QStringLiteral("fetch_reply"), StubBookings::fetchDocument(r->bookingRef, coupons));
        all << coupons;
    }
    // Rolls back the representatives' rows, which were needed only to build the documents.
    db.rollback();
    writeSeed(QStringLiteral("fetch_reply"), StubBookings::fetchDocument(QStringLiteral("ABCDE12345"), all));
    writeSeed(QStringLiteral("fetch_reply"), StubBookings::fetchDocument(QStringLiteral("ABCDE12345"), {}));
    // Both reply targets get the same error and report-acknowledgement documents.
    for (const QString &target : {QStringLiteral("fetch_reply"), QStringLiteral("report_reply")}) {
        writeSeed(target, StubBookings::errorDocument(QStringLiteral("Booking not found")));
        writeSeed(target,
                  StubBookings::errorDocument(QStringLiteral("SORRY YOUR PRINTER SOFTWARE IS OUT OF DATE")));
        writeSeed(target, StubBookings::reportResponseDocument(QStringLiteral("Print report accepted.")));
    }
}

// ---- update feed -----------------------------------------------------------

void makeFeedSeeds()
{
    // Items point at a loopback port with a fixed size and digest, and differ only by version. The
    // feeds are: one newer item, one item, two items, and an empty feed.
    const QString notes = QStringLiteral("https://127.0.0.1:3/notes.html");
    const QString installer = QStringLiteral("https://127.0.0.1:3/install.exe");
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    auto item = [&](const QString &version) {
        return FeedPeer::feedItem(version, notes, installer, 1000, md5);
    };
    for (const QString &items : {item(QStringLiteral("5.1.0")), item(QStringLiteral("5.0.0")),
                                 item(QStringLiteral("4.9.9")) + item(QStringLiteral("5.0.10")), QString()})
        writeSeed(QStringLiteral("update_feed"), FeedPeer::feedDocument(items));
}

} // namespace

// Takes exactly one argument and exits with 2 otherwise.
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bramholt-fuzz-seeds OUTDIR\n");
        return 2;
    }
    FuzzKit::start();
    outRoot = QString::fromLocal8Bit(argv[1]);
    App &app = FuzzKit::app();
    // start() turns Debug on; seeds do not need log texts, so it is switched off again.
    app.Debug = false;
    app.FormatNames = CouponFixtures::formatIDs();
    // Must precede makePrinterSeeds, which reads P02 from the formats loaded here;
    // makeServiceSeeds creates the database on its first use.
    app.ParseXML();
    makePrinterSeeds(app);
    makeDataSetSeeds();
    makeServiceSeeds();
    makeFeedSeeds();
    return 0;
}
