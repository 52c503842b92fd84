/*
 * Reads the update feed. GotXML clears both found flags, parses the reply and walks the rss,
 * channel and item children in document order until an item is offered. An item is offered when
 * its enclosure's version is newer than both the running version and the last one offered. That
 * version is then stored and handed to the UiHost. A walk that ends without an offer goes to
 * reportNoOffer.
 */
#include "update/FeedReader.h"

#include "core/App.h"
#include "core/StringUtils.h"
#include "core/UiHost.h"
#include "platform/Notifier.h"
#include "update/UpdaterEngine.h"

#include <QDomDocument>
#include <QStringList>

#include <limits>

namespace UpdaterEngine {

namespace {

// Strips any prefix: "sparkle:version" gives "version"; without a colon lastIndexOf gives -1 and
// the name stays whole.
QString localName(const QDomNode &node)
{
    const QString name = node.nodeName();
    return name.mid(name.lastIndexOf(u':') + 1);
}

bool isNamed(const QDomNode &node, QLatin1StringView name)
{
    return node.isElement() && localName(node).compare(name, Qt::CaseInsensitive) == 0;
}

// Hands every child named `name` to `next`, in document order, until one of
// them returns true.
bool walkChildren(const QDomNode &node, QLatin1StringView name, bool (*next)(const QDomNode &))
{
    const QDomNodeList children = node.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        if (isNamed(children.at(i), name) && next(children.at(i)))
            return true;
    }
    return false;
}

QString runningVersion()
{
    return App::exists() ? App::instance().ShortVersion : QString();
}

// The digit runs of a version, leading zeros dropped ("07" is "7", "0" is "").
QStringList digitRuns(const QString &version)
{
    QStringList runs;
    QString run;
    // Tells a run of zeros from no run: "1.0" gives "1" and "", so the zero still counts as a run.
    bool open = false;
    for (const QChar c : version) {
        if (c >= u'0' && c <= u'9') {
            open = true;
            if (!(run.isEmpty() && c == u'0'))
                run += c;
        } else if (open) {
            runs << run;
            run.clear();
            open = false;
        }
    }
    if (open)
        runs << run;
    return runs;
}

// Compares two runs without leading zeros as the numbers they write.
int compareRuns(const QString &a, const QString &b)
{
    // Without leading zeros the longer run is the larger number ("10" beats "9"); runs of equal
    // length compare digit by digit.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

void reportNoOffer()
{
    const State &s = state();
    // Silent unless Manually is set and nothing was offered; the message then says whether an item
    // matched the running version.
    if (!s.Manually || s.FoundUpdate)
        return;
    if (s.FoundCurrentVersion)
        Notifier::instance().showMessage(fillFirst(kYouhavethecurrentversion(), u"%", s.appname));
    else
        Notifier::instance().showMessage(kFailedToFindUpdate());
}

} // namespace

void GotXML(const QByteArray &text)
{
    // Cleared before parsing, so a feed that does not parse cannot report
    // what an earlier check found.
    state().FoundUpdate = false;
    state().FoundCurrentVersion = false;
    // Without namespace processing names stay as written; the parser fetches
    // no external entity.
    QDomDocument document;
    // A body that fails to parse and a walk that offers nothing both end in reportNoOffer.
    if (document.setContent(text) && WalkXML(document))
        return;
    reportNoOffer();
}

bool WalkXML(const QDomNode &document)
{
    return walkChildren(document, QLatin1StringView("rss"), &WalkRSS);
}

bool WalkRSS(const QDomNode &rss)
{
    return walkChildren(rss, QLatin1StringView("channel"), &WalkChannel);
}

bool WalkChannel(const QDomNode &channel)
{
    return walkChildren(channel, QLatin1StringView("item"), &walkItem);
}

bool walkItem(const QDomNode &item)
{
    const QDomElement enclosure = FindChild(item, QStringLiteral("enclosure")).toElement();
    const QString notesURL = FindDescriptionURL(item);
    if (enclosure.isNull())
        return false;
    const QString downloadURL = enclosure.attribute(QStringLiteral("urlWin32"));
    const QString version = enclosure.attribute(QStringLiteral("sparkle:version"));
    const QString length = enclosure.attribute(QStringLiteral("lengthWin32"));
    const QString md5 = enclosure.attribute(QStringLiteral("MD5Win32"));

    const QString running = runningVersion();
    // An item equal to the running version, ignoring case, only marks that version as seen; the
    // walk goes on.
    if (running.compare(version, Qt::CaseInsensitive) == 0) {
        state().FoundCurrentVersion = true;
        return false;
    }
    // With running "1.2", last offered "1.3" and item "1.3", the second test fails, so an item
    // already offered is not offered again.
    if (!VersionIsNewer(running, version) || !VersionIsNewer(LastUpdateVersion(), version))
        return false;

    const QString shortVersion = enclosure.attribute(QStringLiteral("sparkle:shortVersionString"));
    const QString shown = shortVersion.isEmpty() ? version : shortVersion;
    state().FoundUpdate = true;
    // The version compared next time is the one the rule reads, not the
    // display text, so an item is not offered again for a differing display.
    setLastUpdateVersion(version);
    UiHost *ui = UiHost::instance();
    // Without a UiHost the item still counts as found, so no message follows, but the walk goes on
    // to the next item.
    if (!ui)
        return false;
    ui->offerUpdate(shown, notesURL, downloadURL, lengthFromText(length), md5, state().appname);
    return true;
}

QString FindDescriptionURL(const QDomNode &item)
{
    QString fallback;
    const QDomNodeList children = item.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode link = children.at(i);
        if (!isNamed(link, QLatin1StringView("releaseNotesLink")))
            continue;
        const QString language = link.toElement().attribute(QStringLiteral("xml:lang"));
        // A link without xml:lang, or with one matching kLanguage(), wins at once; otherwise the
        // first link in another language becomes the fallback.
        if (language.isEmpty() || language.compare(kLanguage(), Qt::CaseInsensitive) == 0)
            return GetTextChild(link);
        if (fallback.isEmpty())
            fallback = GetTextChild(link);
    }
    return fallback;
}

QDomNode FindChild(const QDomNode &node, const QString &name)
{
    const QDomNodeList children = node.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.isElement() && localName(child).compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return {};
}

// A CDATA section is not read: only a plain text node counts.
QString GetTextChild(const QDomNode &node)
{
    const QDomNodeList children = node.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        // Only the first text node counts: text split by a comment gives only its first part.
        if (children.at(i).nodeType() == QDomNode::TextNode)
            return children.at(i).nodeValue();
    }
    return {};
}

bool VersionIsNewer(const QString &a, const QString &b)
{
    const QStringList runsA = digitRuns(a);
    const QStringList runsB = digitRuns(b);
    const qsizetype longest = std::max(runsA.size(), runsB.size());
    for (qsizetype i = 0; i < longest; ++i) {
        // value(i) gives "" past a list's end: "1.2" against "1.2.0" ties on every run ("0" is
        // ""), and the longer list is newer.
        const int order = compareRuns(runsA.value(i), runsB.value(i));
        if (order != 0)
            return order < 0;
    }
    return runsB.size() > runsA.size();
}

qint64 lengthFromText(const QString &text)
{
    const double value = StringUtils::Val(text);
    // The limits of qint64 lie just beyond ±9.2e18, so clamping there keeps the conversion in
    // range.
    constexpr double kLimit = 9.2e18;
    if (value >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (value <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace UpdaterEngine
