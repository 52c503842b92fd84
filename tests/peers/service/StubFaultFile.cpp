/*
 * Reads a faults file, one JSON object per line, into QuorvaneStub::Fault values, and builds the
 * file's help text. parse splits the text at newlines and hands each line to parseLine. parseLine
 * checks the keys against knownKeys, finds the fault word in kindNames, fills numeric fields
 * through readNumbers' range table and headers through readHeaders, then checks the field each
 * kind requires. parse adds faults only when every line passes, so a bad line leaves the caller's
 * list unchanged. kindNames also drives syntax() and name(), and locationNames maps location words
 * both ways.
 */
#include "peers/service/StubFaultFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <limits>

namespace StubFaultFile {

namespace {

using Fault = QuorvaneStub::Fault;
using Kind = Fault::Kind;

// Longer than this is a typing slip, not a slow service.
constexpr int longestWaitMs = 600'000;

// A fault word with its Kind, the fields the help shows for it, and its help meaning. "delay" and
// "hold" share Kind::Normal and are told apart by delayMs and the hold flag.
struct KindName {
    const char *name;
    Kind kind;
    const char *fields;
    const char *meaning;
};

// Entries appear in help order; parseLine looks them up by word, and name() by kind.
const KindName kindNames[] = {
    {"delay", Kind::Normal, "delayMs", "the usual reply after delayMs"},
    {"hold", Kind::Normal, "", "the usual reply once released (needs --control)"},
    {"status", Kind::Status, "status [headers] [body]", "the usual reply with another status"},
    {"error-reply", Kind::ErrorReply, "text", "status 200, the service's error reply"},
    {"malformed-xml", Kind::MalformedXml, "", "the usual body cut before its last \"</\""},
    {"invalid-utf8", Kind::InvalidUtf8, "", "the usual body and a comment of invalid UTF-8"},
    {"drop", Kind::Drop, "", "the connection closed, no reply"},
    {"untrusted-certificate", Kind::UntrustedCertificate, "[afterReply]",
     "close, and serve the next connection the untrusted certificate"},
    {"redirect", Kind::Redirect, "[hops] [location] [status] [body]", "hops redirects, then the usual reply"},
    {"cut-body", Kind::CutBody, "bytes", "announce the whole body, send bytes of it, close"},
    {"slow-body", Kind::SlowBody, "pauseMs", "pause before the body's last byte"},
    {"no-content-length", Kind::NoContentLength, "[bytes]",
     "no Content-Length; close after the body (padded to bytes)"},
    {"trickle", Kind::Trickle, "pauseMs", "the body a byte at a time, pauseMs apart"},
    {"oversize", Kind::Oversize, "bytes", "the usual body padded with blanks to bytes"},
};

const std::pair<const char *, Fault::Location> locationNames[] = {
    {"absolute", Fault::Location::Absolute}, {"relative", Fault::Location::Relative},
    {"http", Fault::Location::PlainHttp},    {"empty", Fault::Location::Empty},
    {"missing", Fault::Location::Missing},
};

// A line with any key outside this list is refused.
const QStringList knownKeys = {
    QStringLiteral("method"),   QStringLiteral("path"),       QStringLiteral("nth"),
    QStringLiteral("every"),    QStringLiteral("fault"),      QStringLiteral("delayMs"),
    QStringLiteral("status"),   QStringLiteral("headers"),    QStringLiteral("body"),
    QStringLiteral("text"),     QStringLiteral("afterReply"), QStringLiteral("hops"),
    QStringLiteral("location"), QStringLiteral("bytes"),      QStringLiteral("pauseMs"),
    QStringLiteral("acts"),     QStringLiteral("hold"),
};

std::optional<Fault> failWith(QString *error, const QString &reason)
{
    *error = reason;
    return std::nullopt;
}

// A whole number from `least` up to `most`, or nullopt.
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 least, qint64 most)
{
    // The value must be a JSON number that is whole and within range: 2.5 and the string "5" fail,
    // while 1e3 gives 1000.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != double(qint64(d)) || d < double(least) || d > double(most))
        return std::nullopt;
    return qint64(d);
}

// Accepts two forms. An object yields its headers in QJsonObject's sorted key order; an array of
// [name, value] pairs keeps its own order and any repeated names. On failure, entries already
// appended remain, but parseLine then refuses the line.
bool readHeaders(const QJsonValue &value, StubHttp::HeaderList *headers)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString())
                return false;
            headers->append({it.key().toUtf8(), it.value().toString().toUtf8()});
        }
        return true;
    }
    if (!value.isArray())
        return false;
    for (const QJsonValue &pair : value.toArray()) {
        // A non-array element becomes an empty array and fails the size test.
        const QJsonArray p = pair.toArray();
        if (p.size() != 2 || !p.at(0).isString() || !p.at(1).isString())
            return false;
        headers->append({p.at(0).toString().toUtf8(), p.at(1).toString().toUtf8()});
    }
    return true;
}

// The number fields: key, least, most, where it goes.
bool readNumbers(const QJsonObject &o, Fault *f, QString *error)
{
    struct NumberField {
        const char *key;
        qint64 least;
        qint64 most;
        std::function<void(qint64)> set;
    };
    // Each entry's range bounds the value before its setter runs. nth may be 0, the same value
    // "every" sets; bytes may be up to 64 times StubHttp::maxBodyBytes.
    const NumberField fields[] = {
        {"nth", 0, std::numeric_limits<int>::max(), [f](qint64 v) { f->nth = int(v); }},
        {"delayMs", 0, longestWaitMs, [f](qint64 v) { f->delayMs = int(v); }},
        {"status", 100, 599, [f](qint64 v) { f->status = int(v); }},
        {"hops", 1, 100, [f](qint64 v) { f->hops = int(v); }},
        {"bytes", 0, StubHttp::maxBodyBytes * 64, [f](qint64 v) { f->bytes = v; }},
        {"pauseMs", 0, longestWaitMs, [f](qint64 v) { f->pauseMs = int(v); }},
    };
    // Keys that are absent leave the values Fault::make set. The first value out of range stops
    // parsing with its range, e.g. status 700 gives "status must be a whole number from 100 to
    // 599".
    for (const NumberField &n : fields) {
        const QString key = QLatin1String(n.key);
        if (!o.contains(key))
            continue;
        const std::optional<qint64> v = wholeNumber(o.value(key), n.least, n.most);
        if (!v) {
            *error =
                QStringLiteral("%1 must be a whole number from %2 to %3").arg(key).arg(n.least).arg(n.most);
            return false;
        }
        n.set(*v);
    }
    return true;
}

} // namespace

// Returns nullopt with an empty error for blank and comment lines, and nullopt with a reason for
// bad ones; parse tells the two apart by the error. The error is cleared first so an earlier
// reason cannot linger.
std::optional<Fault> parseLine(QByteArrayView line, QString *error, bool holdAllowed)
{
    error->clear();
    const QByteArray trimmed = line.trimmed().toByteArray();
    // The line is trimmed first, so a '#' after leading blanks or a line ending "\r" is still
    // handled.
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(trimmed, &parseError);
    // Unparsable text gets Qt's parse message; valid JSON that is not an object gets "not a JSON
    // object".
    if (!json.isObject())
        return failWith(error,
                        json.isNull() ? parseError.errorString() : QStringLiteral("not a JSON object"));
    const QJsonObject o = json.object();
    for (const QString &key : o.keys())
        if (!knownKeys.contains(key))
            return failWith(error, QStringLiteral("unknown key \"%1\"").arg(key));

    // A missing or non-string "fault" gives an empty word, which matches no kind and is reported
    // as unknown fault "".
    const QString kindWord = o.value(u"fault").toString();
    const auto known = std::find_if(std::begin(kindNames), std::end(kindNames),
                                    [&](const KindName &k) { return kindWord == QLatin1String(k.name); });
    if (known == std::end(kindNames))
        return failWith(error, QStringLiteral("unknown fault \"%1\"").arg(kindWord));

    // Method and path default to "*".
    Fault f = Fault::make(known->kind, o.value(u"method").toString(QStringLiteral("*")).toUtf8(),
                          o.value(u"path").toString(QStringLiteral("*")));
    if (!readNumbers(o, &f, error))
        return std::nullopt;
    // Runs after readNumbers, so "every": true overrides any nth.
    if (o.value(u"every").toBool())
        f.nth = 0;
    if (o.contains(u"headers") && !readHeaders(o.value(u"headers"), &f.headers))
        return failWith(error, QStringLiteral("headers is an object of texts or a list of [name, value]"));
    if (o.contains(u"body"))
        f.body = o.value(u"body").toString().toUtf8();
    f.text = o.value(u"text").toString();
    f.afterReply = o.value(u"afterReply").toBool();
    // A hold comes either from the fault word "hold" or from a "hold" flag on any other fault.
    f.hold = kindWord == u"hold" || o.value(u"hold").toBool();
    // Nothing releases a hold but a command: without them it would never be answered.
    if (f.hold && !holdAllowed)
        return failWith(error, QStringLiteral("hold needs a stub that takes commands (--control)"));
    // Set only when present; otherwise acts stays as Fault::make left it.
    if (o.contains(u"acts")) {
        if (!o.value(u"acts").isBool())
            return failWith(error, QStringLiteral("acts is true or false"));
        f.acts = o.value(u"acts").toBool();
    }
    if (o.contains(u"location")) {
        // A non-string location reads as an empty word and is refused as unknown location "".
        const std::optional<Fault::Location> location = locationFromWord(o.value(u"location").toString());
        if (!location)
            return failWith(error,
                            QStringLiteral("unknown location \"%1\"").arg(o.value(u"location").toString()));
        f.location = *location;
    }

    // Each kind's required field: delay needs a nonzero delayMs, which hold does not need. A
    // redirect's status is optional but, when given, must be from 300 to 399. cut-body accepts
    // bytes of 0.
    if (f.kind == Kind::Normal && f.delayMs == 0 && !f.hold)
        return failWith(error, QStringLiteral("delay needs delayMs"));
    if (f.kind == Kind::Trickle && f.pauseMs == 0)
        return failWith(error, QStringLiteral("trickle needs pauseMs"));
    if (f.kind == Kind::Oversize && f.bytes == 0)
        return failWith(error, QStringLiteral("oversize needs bytes"));
    if (f.kind == Kind::Status && f.status == 0)
        return failWith(error, QStringLiteral("status needs status"));
    if (f.kind == Kind::Redirect && f.status != 0 && (f.status < 300 || f.status > 399))
        return failWith(error, QStringLiteral("a redirect's status is 3xx"));
    return f;
}

bool parse(const QByteArray &text, QList<Fault> *faults, QString *error, bool holdAllowed)
{
    QList<Fault> parsed;
    int lineNumber = 0;
    // Lines are counted from 1. The empty piece after a final newline is skipped like a blank
    // line.
    for (const QByteArray &line : text.split('\n')) {
        ++lineNumber;
        QString reason;
        const std::optional<Fault> fault = parseLine(line, &reason, holdAllowed);
        if (!reason.isEmpty()) {
            *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(reason);
            return false;
        }
        if (fault)
            parsed.append(*fault);
    }
    // Reached only when every line passed, so a failing parse appends nothing.
    faults->append(parsed);
    return true;
}

QString syntax()
{
    QString text = QStringLiteral(
        "Faults file (--faults): one JSON object a line; '#' starts a comment line.\n"
        "  \"method\": GET, POST, CONNECT or * (default *)\n"
        "  \"path\": a pattern, * for any run of characters, matched against the raw and the\n"
        "          percent-decoded path without the query (default *)\n"
        "  \"nth\": fire on the nth matching request, from 1 (default 1); \"every\": true fires on all\n"
        "  \"delayMs\": wait before replying, with any fault\n"
        "  \"hold\": true, with any fault: wait for a release command (needs --control)\n"
        "  \"acts\": true or false, with any fault: whether the service acts on the request (a\n"
        "          report marks coupons printed); by default when the usual reply is sent\n"
        "  \"fault\", with its fields:\n");
    // One help row per kind: the word and its fields, trimmed so a kind without fields has no
    // trailing space, then padded to 44 columns before its meaning.
    for (const KindName &k : kindNames) {
        const QString usage =
            QStringLiteral("%1 %2").arg(QLatin1String(k.name), QLatin1String(k.fields)).trimmed();
        text += QStringLiteral("    %1 %2\n").arg(usage.leftJustified(44), QLatin1String(k.meaning));
    }
    text += QStringLiteral(
        "  \"location\": absolute, relative, http (to the plain listener), empty or missing\n"
        "  \"headers\": {\"Name\": \"value\"} or [[\"Name\", \"value\"], ...]; \"body\": text\n"
        "A client retries an unanswered GET on a new connection: a drop meant to reach a fetch\n"
        "needs \"every\". untrusted-certificate acts on the next connection (the certificate is\n"
        "chosen before any request): with afterReply on a fetch, the report after it meets it.\n"
        "Examples:\n"
        "  {\"method\": \"GET\", \"path\": \"/coupons/ABCDE12345\", \"fault\": \"status\", \"status\": 500}\n"
        "  {\"method\": \"POST\", \"path\": \"*/printReport\", \"every\": true, \"fault\": \"drop\"}\n"
        "  {\"path\": \"/coupons/*\", \"fault\": \"error-reply\", \"text\": \"Service unavailable\"}\n"
        "  {\"method\": \"GET\", \"fault\": \"untrusted-certificate\"}\n"
        "  {\"path\": \"/bramholt/Bramholt.xml\", \"fault\": \"redirect\", \"hops\": 5}\n"
        "  {\"path\": \"/install.exe\", \"fault\": \"cut-body\", \"bytes\": 100}\n"
        "  {\"method\": \"GET\", \"fault\": \"trickle\", \"pauseMs\": 100}\n"
        "  {\"path\": \"*/printReport\", \"fault\": \"oversize\", \"bytes\": 70000}\n");
    return text;
}

// Returns an empty string for a location that is not in the table.
QString locationWord(Fault::Location location)
{
    for (const auto &l : locationNames)
        if (l.second == location)
            return QLatin1String(l.first);
    return {};
}

std::optional<Fault::Location> locationFromWord(const QString &word)
{
    for (const auto &l : locationNames)
        if (word == QLatin1String(l.first))
            return l.second;
    return std::nullopt;
}

QString name(const Fault &fault)
{
    // Normal has two words: "hold" when held, "delay" when it waits, otherwise an empty string, a
    // case parseLine never produces.
    if (fault.kind == Kind::Normal)
        return fault.hold ? QStringLiteral("hold") : fault.delayMs > 0 ? QStringLiteral("delay") : QString();
    // Other kinds take the first kindNames entry with the same kind.
    const auto known = std::find_if(std::begin(kindNames), std::end(kindNames),
                                    [&](const KindName &k) { return k.kind == fault.kind; });
    return QLatin1String(known->name);
}

} // namespace StubFaultFile
