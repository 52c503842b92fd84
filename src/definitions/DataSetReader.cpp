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

bool DataSetReader::read(const QByteArray &xmlText, const QStringList &formatNames, Content *content,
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
