#pragma once

#include "core/CaseInsensitiveMap.h"
#include "definitions/XmlNode.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// Reads the CCST X data set: its header values, its literal texts and the
// FORMAT elements of the supported formats.
namespace DataSetReader {

struct Content {
    QString environment; // ASSIST_ENVIRONMENT
    QString version;     // version attribute of CCST_X
    QString liveFrom;    // LIVE_FROM
    CaseInsensitiveMap<QString> literals;
    CaseInsensitiveMap<XmlNode> formats; // only those named in formatNames
};

// The data set carried inside the program, decoded from its base64 text.
QByteArray embeddedXml();
QByteArray embeddedBase64();
// Tests put another document in place of the embedded one; empty restores it.
void replaceEmbeddedXmlForTesting(const QByteArray &xml);

// Parses `xml`, less the FORMAT elements not named in `formatNames`: they
// are most of the data set and nothing uses them, so they are cut out by
// their tags before the parser sees them. On a malformed document returns
// false with the parser's message in `error`; what was read before the fault
// stays in `content`. External entities and DTDs are never resolved.
bool read(const QByteArray &xml, const QStringList &formatNames, Content *content, QString *error);
// `xml`, given in `pieces`, less the FORMAT elements read leaves out.
QByteArray cutFormats(const QList<QByteArrayView> &pieces, const QStringList &formatNames);
// As read, over the document that `base64` encodes, decoded `linesPerPiece`
// lines at a time while each line is 64 base64 digits.
bool readBase64(const QByteArray &base64, const QStringList &formatNames, Content *content, QString *error,
                int linesPerPiece = 512);
// As read, over the embedded data set (or the one a test put in its place).
bool readEmbedded(const QStringList &formatNames, Content *content, QString *error);
// As read, over every byte of `xml`.
bool readWhole(const QByteArray &xml, const QStringList &formatNames, Content *content, QString *error);

} // namespace DataSetReader
