#pragma once

#include <QByteArray>
#include <QDomNode>
#include <QString>

// The update feed: an RSS document whose items carry an installer in their
// enclosure. The reader offers the first item newer than the running version
// and than the version offered last. Elements match by local name ignoring
// letter case; attributes by their name as written (sparkle:version).
namespace UpdaterEngine {

// The body of the feed reply; for a check the user asked for, says how it
// ended when nothing was offered.
void GotXML(const QByteArray &text);

bool WalkXML(const QDomNode &document);
bool WalkRSS(const QDomNode &rss);
bool WalkChannel(const QDomNode &channel);
// True when the item was offered.
bool walkItem(const QDomNode &item);
QString FindDescriptionURL(const QDomNode &item);
// The first child whose local name is `name`, ignoring case; null when none.
QDomNode FindChild(const QDomNode &node, const QString &name);
// The first text child's value, unchanged; "" when there is none.
QString GetTextChild(const QDomNode &node);

// True when version `b` is newer than version `a`: the runs of digits are
// compared as numbers of any length, in order; with all equal, the version
// with more runs is newer.
bool VersionIsNewer(const QString &a, const QString &b);

// An enclosure's length text as a whole number of bytes; 0 when it holds none.
qint64 lengthFromText(const QString &text);

} // namespace UpdaterEngine
