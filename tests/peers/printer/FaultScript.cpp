/*
 * Reads a printer emulator's fault file, where each line names a command, a fault from the table
 * below and that fault's arguments, with an optional stripe= filter on D lines. parseLine turns
 * one line into an Entry, or into nothing with a reason. load runs parseLine over a file in order
 * and stops at the first line that gives a reason. syntax builds its help text from the same
 * kindNames table that parseLine looks fault words up in, so the two cannot drift apart.
 */
#include "peers/printer/FaultScript.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {

using Kind = PrinterEmulator::Fault::Kind;

// A pause longer than this is a typing slip, not a test of a slow printer.
constexpr int longestPauseMs = 600'000;

// One row for each fault word. parseLine looks the word up by name and checks arguments against
// the line. syntax prints argumentUsage and meaning.
struct KindName {
    const char *name;
    Kind kind;
    int arguments; // -1: a code, then optionally ack or nak
    const char *argumentUsage;
    const char *meaning;
};

// syntax lists the faults in this order.
const KindName kindNames[] = {
    {"status", Kind::Status, -1, "CODE [ack|nak]", "acknowledge, then a status frame with CODE"},
    {"long-status", Kind::LongStatus, -1, "CODE [ack|nak]", "the same with 40 characters of data"},
    {"checksum", Kind::ChecksumFailure, 0, "", "the checksum-failure frame"},
    {"silence", Kind::Silence, 0, "", "no answer at all"},
    {"split", Kind::Split, 2, "SIZE PAUSE_MS", "the normal answer in pieces of SIZE bytes"},
    {"other-request-id", Kind::OtherRequestId, 0, "", "a status frame for another request"},
    {"sub-after-ack", Kind::SubAfterAck, 0, "", "[SUB] after the acknowledge frame"},
    {"sub-in-status", Kind::SubAfterStatusStx, 0, "", "[SUB] right after the status frame's [STX]"},
    {"partial", Kind::Partial, 0, "", "the status frame cut after [ACK]/[NAK], then silence"},
    {"late", Kind::Late, 1, "DELAY_MS", "the normal answer after DELAY_MS"},
    {"chatter", Kind::Chatter, 1, "DURATION_MS", "acknowledge frames for DURATION_MS, then the answer"},
    {"vanish", Kind::Vanish, 0, "", "carried out, then the device is gone: no answer"},
};

// Matching ignores case, and the upper-cased word is what gets stored. For example, "d" gives "D"
// and "[enq]" gives "[ENQ]". A word such as "DD" or "ENQ" gives nothing.
std::optional<QString> commandName(const QString &word)
{
    const QString upper = word.toUpper();
    static const QRegularExpression letter(QStringLiteral("^[A-Z]$"));
    if (letter.match(upper).hasMatch() || upper == u"[ENQ]" || upper == u"[BEL]" || upper == u"[EM]")
        return upper;
    return std::nullopt;
}

// Accepts an integer from least up to longestPauseMs. This cap also applies to split's piece size,
// so a piece of 600001 bytes is refused. A word that is not a number, such as "abc", also gives
// nothing.
std::optional<int> number(const QString &word, int least)
{
    bool ok = false;
    const int value = word.toInt(&ok);
    if (!ok || value < least || value > longestPauseMs)
        return std::nullopt;
    return value;
}

// The reason is set only if the caller gave a place for it. The nullopt return lets each failure
// in parseLine be a single return statement.
std::optional<FaultScript::Entry> failWith(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<FaultScript::Entry> FaultScript::parseLine(const QString &line, QString *error)
{
    // A cleared reason is how load tells a blank or comment-only line, which gives nothing with an
    // empty reason, from a bad line.
    if (error)
        error->clear();
    // Everything from the first '#' onward is dropped. Runs of spaces do not produce empty words.
    QStringList words = line.section(u'#', 0, 0).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const std::optional<QString> command = commandName(words.at(0));
    if (!command)
        return failWith(error, QStringLiteral("unknown command \"%1\"").arg(words.at(0)));
    QByteArray stripe;
    // Only the last word can be stripe=, and only when the line has another word before it. It is
    // removed before the arguments are counted. For example, "D status 05 nak stripe=b4e1" gives
    // the stripe "B4E1" and leaves the arguments 05 and nak.
    if (words.size() > 1 && words.constLast().startsWith(u"stripe=", Qt::CaseInsensitive)) {
        stripe = words.takeLast().mid(7).toLatin1().toUpper();
        static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-F]+$"));
        if (*command != u"D" || !hexDigits.match(QString::fromLatin1(stripe)).hasMatch())
            return failWith(error, QStringLiteral("stripe= takes hexadecimal digits and goes with D only"));
    }
    // This check comes after the stripe is taken off, so "D stripe=AB" is reported as having no
    // fault.
    if (words.size() < 2)
        return failWith(error, QStringLiteral("no fault after \"%1\"").arg(words.at(0)));

    // Fault words are lowercased first, so "SILENCE" matches "silence".
    const QString kindWord = words.at(1).toLower();
    const auto known = std::find_if(std::begin(kindNames), std::end(kindNames),
                                    [&](const KindName &k) { return kindWord == QLatin1String(k.name); });
    if (known == std::end(kindNames))
        return failWith(error, QStringLiteral("unknown fault \"%1\"").arg(words.at(1)));
    const QStringList args = words.mid(2);

    Entry entry{*command, {}};
    entry.fault.kind = known->kind;
    entry.fault.stripe = stripe;
    // The code must be exactly two characters, and the verdict defaults to ack. For example, "D
    // status 38" gives code "38" with nak false, and "D status 38 NAK" sets nak.
    if (known->arguments < 0) {
        if (args.isEmpty() || args.size() > 2 || args.at(0).size() != 2)
            return failWith(error, QStringLiteral("%1 needs a two-character code and ack or nak")
                                       .arg(QLatin1String(known->name)));
        entry.fault.code = args.at(0).toLatin1();
        const QString verdict = args.value(1, QStringLiteral("ack")).toLower();
        if (verdict != u"ack" && verdict != u"nak")
            return failWith(error, QStringLiteral("expected ack or nak, got \"%1\"").arg(args.at(1)));
        entry.fault.nak = verdict == u"nak";
        return entry;
    }
    // Every other kind needs exactly its own argument count. Kinds that take no arguments leave
    // the fault's other fields as they were.
    if (args.size() != known->arguments)
        return failWith(
            error,
            QStringLiteral("%1 takes %2 argument(s)").arg(QLatin1String(known->name)).arg(known->arguments));
    // The piece size must be at least 1, while a pause of 0 is allowed.
    if (known->kind == Kind::Split) {
        const std::optional<int> size = number(args.at(0), 1);
        const std::optional<int> pause = number(args.at(1), 0);
        if (!size || !pause)
            return failWith(error, QStringLiteral("split needs a size of 1 or more and a pause in ms"));
        entry.fault.pieceSize = *size;
        entry.fault.pauseMs = *pause;
    } else if (known->kind == Kind::Late || known->kind == Kind::Chatter) {
        const std::optional<int> delay = number(args.at(0), 0);
        if (!delay)
            return failWith(error, known->kind == Kind::Late
                                       ? QStringLiteral("late needs a delay in ms")
                                       : QStringLiteral("chatter needs a duration in ms"));
        entry.fault.delayMs = *delay;
    }
    return entry;
}

bool FaultScript::load(const QString &path, QList<Entry> *entries, QString *error)
{
    QFile file(path);
    // Text mode converts line endings, so trimmed lines carry no stray carriage return.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString reason;
        const std::optional<Entry> entry = parseLine(QString::fromUtf8(file.readLine()).trimmed(), &reason);
        // Entries appended from earlier lines stay in *entries when a later line fails.
        if (!reason.isEmpty()) {
            if (error)
                *error = QStringLiteral("%1 line %2: %3").arg(path).arg(lineNumber).arg(reason);
            return false;
        }
        // entries is appended to and never cleared, so anything it held before the call stays
        // ahead of the file's faults.
        if (entry)
            entries->append(*entry);
    }
    return true;
}

QString FaultScript::syntax()
{
    QString text = QStringLiteral(
        "Fault file: one fault a line, used once each, in order, by the next command it names;\n"
        "'#' starts a comment. A line is: COMMAND FAULT [ARGUMENTS]\n"
        "COMMAND is a block command letter (C D E L P ...) or [ENQ], [BEL], [EM].\n"
        "A D line may end in stripe=HEX: it then waits for the print of the ticket\n"
        "whose stripe data is HEX and passes over every other.\n"
        "FAULT is one of:\n");
    // The usage column is padded to 30 characters so the meanings line up.
    for (const KindName &k : kindNames) {
        const QString usage =
            QStringLiteral("%1 %2").arg(QLatin1String(k.name), QLatin1String(k.argumentUsage)).trimmed();
        text += QStringLiteral("  %1 %2\n").arg(usage.leftJustified(30), QLatin1String(k.meaning));
    }
    text += QStringLiteral(
        "A command still takes effect unless its faulted answer says it failed.\n"
        "Single-byte commands heed only silence, checksum, split, late and chatter.\n"
        "Examples:\n  D status 38 nak\n  P checksum\n  [ENQ] silence\n  D split 3 20\n  D late 500\n"
        "  C chatter 10000\n  D status 05 nak stripe=B4E1C3A5\n");
    return text;
}
