#include "definitions/DataSetReader.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// Reads the element the reader stands on (its start tag just read) into a tree.
XmlNode readElement(QXmlStreamReader &xml)
{
    XmlNode node;
    node.name = xml.name().toString();
    const QXmlStreamAttributes attributes = xml.attributes();
    node.attributes.reserve(attributes.size());
    for (const QXmlStreamAttribute &attribute : attributes)
        node.attributes.append({attribute.name().toString(), attribute.value().toString()});
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement())
            node.children.push_back(readElement(xml));
        else if (xml.isCharacters())
            node.text += xml.text();
        else if (xml.isEndElement())
            break;
    }
    return node;
}

// Passes over the element the reader stands on, keeping nothing.
void skipElement(QXmlStreamReader &xml)
{
    xml.skipCurrentElement();
}

// Text of the element's first child; for LITERAL that is the text of TEXT.
QString firstChildText(const XmlNode &node)
{
    const XmlNode *first = node.child(0);
    return first ? first->text : QString();
}

void readLiterals(QXmlStreamReader &xml, DataSetReader::Content *content)
{
    while (xml.readNextStartElement()) {
        const XmlNode literal = readElement(xml);
        content->literals.insert(literal.attribute(QStringLiteral("ID")), firstChildText(literal));
    }
}

void readFormats(QXmlStreamReader &xml, const QStringList &formatNames, DataSetReader::Content *content)
{
    while (xml.readNextStartElement()) {
        const QString id = xml.attributes().value(QLatin1String("ID")).toString();
        if (formatNames.contains(id, Qt::CaseInsensitive))
            content->formats.insert(id, readElement(xml));
        else
            skipElement(xml);
    }
}

bool named(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.name().compare(name, Qt::CaseInsensitive) == 0;
}

void readCcstX(QXmlStreamReader &xml, const QStringList &formatNames, DataSetReader::Content *content)
{
    content->version = xml.attributes().value(QLatin1String("version")).toString();
    while (xml.readNextStartElement()) {
        if (named(xml, QLatin1StringView("LIVE_FROM")))
            content->liveFrom = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (named(xml, QLatin1StringView("LITERALS")))
            readLiterals(xml, content);
        else if (named(xml, QLatin1StringView("FORMATS")))
            readFormats(xml, formatNames, content);
        else
            skipElement(xml);
    }
}

} // namespace

QByteArray DataSetReader::embeddedBase64()
{
    QFile file(QStringLiteral(":/data/ccstx.b64"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

namespace {
QByteArray replacement;
}

QByteArray DataSetReader::embeddedXml()
{
    if (!replacement.isEmpty())
        return replacement;
    return QByteArray::fromBase64(embeddedBase64());
}

void DataSetReader::replaceEmbeddedXmlForTesting(const QByteArray &xml)
{
    replacement = xml;
}

namespace {

// Each <FORMAT ID="..."> ... </FORMAT> whose ID is not kept. An element
// written otherwise, an ID with a reference in it, or an element holding a
// comment or CDATA section (where "</FORMAT>" is only text) is left to the
// parser.
QByteArray withoutOtherFormats(const QByteArray &xml, const QStringList &kept)
{
    static const QByteArray open = "<FORMAT ID=\"";
    static const QByteArray close = "</FORMAT>";
    QByteArray out;
    out.reserve(xml.size());
    qsizetype copied = 0;
    qsizetype at = xml.indexOf(open);
    while (at >= 0) {
        const qsizetype idStart = at + open.size();
        const qsizetype idEnd = xml.indexOf('"', idStart);
        const qsizetype end = xml.indexOf(close, idStart);
        if (idEnd < 0 || end < 0)
            break;
        const QByteArray id = xml.mid(idStart, idEnd - idStart);
        const qsizetype after = end + close.size();
        const bool plain = !id.contains('&') && QByteArrayView(xml).sliced(at, after - at).indexOf("<!") < 0;
        if (plain && !kept.contains(QString::fromUtf8(id), Qt::CaseInsensitive)) {
            out.append(xml.constData() + copied, at - copied);
            copied = after;
        }
        at = xml.indexOf(open, after);
    }
    out.append(xml.constData() + copied, xml.size() - copied);
    return out;
}

} // namespace

bool DataSetReader::read(const QByteArray &xmlText, const QStringList &formatNames, Content *content,
                         QString *error)
{
    return readWhole(withoutOtherFormats(xmlText, formatNames), formatNames, content, error);
}

bool DataSetReader::readWhole(const QByteArray &xmlText, const QStringList &formatNames, Content *content,
                              QString *error)
{
    QXmlStreamReader xml(xmlText);
    // Entities are never fetched from outside; QXmlStreamReader has no resolver
    // unless one is installed, so a DOCTYPE cannot pull anything in.
    if (xml.readNextStartElement()) {
        while (xml.readNextStartElement()) {
            if (named(xml, QLatin1StringView("ASSIST_ENVIRONMENT")))
                content->environment = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (named(xml, QLatin1StringView("CCST_X")))
                readCcstX(xml, formatNames, content);
            else
                skipElement(xml);
        }
    }
    // Whatever follows the root must still be well formed.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError()) {
        *error = xml.errorString();
        return false;
    }
    return true;
}
