#include "definitions/DataSetReader.h"

#include <QFile>
#include <QResource>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <string_view>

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
    // Stored uncompressed, the text lies in the program's image for the whole
    // run: it is used where it lies, not copied.
    const QResource resource(QStringLiteral(":/data/ccstx.b64"));
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
    QFile file(resource.fileName());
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

// Passes a document through in pieces, leaving out each
// <FORMAT ID="..."> ... </FORMAT> whose ID is not kept. An element written
// otherwise, an ID with a reference in it, or an element holding a comment or
// CDATA section (where "</FORMAT>" is only text) is left to the parser. Only
// the part still undecided is held: an element not yet closed, or a tail that
// could begin one.
class FormatCut {
public:
    explicit FormatCut(const QStringList &kept) : kept(kept) {}

    void add(QByteArrayView piece)
    {
        pending.append(piece);
        pass(false);
    }

    QByteArray finish()
    {
        pass(true);
        return std::move(out);
    }

private:
    void pass(bool last)
    {
        static const QByteArray open = "<FORMAT ID=\"";
        static const QByteArray close = "</FORMAT>";
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = pending.indexOf(open, from);
            if (at < 0) {
                const qsizetype held = last ? 0 : std::min(open.size() - 1, pending.size() - from);
                out.append(pending.constData() + from, pending.size() - from - held);
                from = pending.size() - held;
                break;
            }
            const qsizetype idStart = at + open.size();
            const qsizetype idEnd = pending.indexOf('"', idStart);
            const qsizetype end = pending.indexOf(close, idStart);
            out.append(pending.constData() + from, at - from);
            from = at;
            if (idEnd < 0 || end < 0) {
                // Never closed, the rest goes to the parser as it stands.
                if (last) {
                    out.append(pending.constData() + from, pending.size() - from);
                    from = pending.size();
                }
                break;
            }
            const QByteArray id = pending.mid(idStart, idEnd - idStart);
            const qsizetype after = end + close.size();
            const bool plain =
                !id.contains('&') && QByteArrayView(pending).sliced(at, after - at).indexOf("<!") < 0;
            if (!plain || kept.contains(QString::fromUtf8(id), Qt::CaseInsensitive))
                out.append(pending.constData() + at, after - at);
            from = after;
        }
        pending.remove(0, from);
    }

    const QStringList &kept;
    QByteArray pending;
    QByteArray out;
};

// Base64's 64 digits, by byte.
constexpr std::array<bool, 256> kBase64Digits = [] {
    std::array<bool, 256> digits{};
    for (const unsigned char c :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
        digits[c] = true;
    return digits;
}();

// Whether the `count` bytes at `text` are all base64 digits.
bool allBase64Digits(const char *text, qsizetype count)
{
    bool all = true;
    for (qsizetype i = 0; i < count; ++i)
        all &= kBase64Digits[static_cast<unsigned char>(text[i])];
    return all;
}

// Where the piece of base64 text that begins at `from` ends: after the LF of
// its `lines`-th line, when each of its lines is 64 digits and a LF (whole
// groups of four, so the piece decodes alone as it would within the whole);
// otherwise the end of the text.
qsizetype pieceEnd(const QByteArray &base64, qsizetype from, int lines)
{
    constexpr qsizetype kDigits = 64;
    const qsizetype to = from + qsizetype(lines) * (kDigits + 1);
    if (to > base64.size())
        return base64.size();
    const char *text = base64.constData();
    for (qsizetype line = from; line < to; line += kDigits + 1) {
        if (text[line + kDigits] != '\n' || !allBase64Digits(text + line, kDigits))
            return base64.size();
    }
    return to;
}

} // namespace

QByteArray DataSetReader::cutFormats(const QList<QByteArrayView> &pieces, const QStringList &formatNames)
{
    FormatCut cut(formatNames);
    for (QByteArrayView piece : pieces)
        cut.add(piece);
    return cut.finish();
}

bool DataSetReader::read(const QByteArray &xmlText, const QStringList &formatNames, Content *content,
                         QString *error)
{
    return readWhole(cutFormats({xmlText}, formatNames), formatNames, content, error);
}

bool DataSetReader::readBase64(const QByteArray &base64, const QStringList &formatNames, Content *content,
                               QString *error, int linesPerPiece)
{
    // Decoded a piece at a time, the formats left out never take room of
    // their own: start-up reads only what it keeps.
    FormatCut cut(formatNames);
    for (qsizetype from = 0; from < base64.size();) {
        const qsizetype to = pieceEnd(base64, from, std::max(1, linesPerPiece));
        cut.add(QByteArray::fromBase64(QByteArray::fromRawData(base64.constData() + from, to - from)));
        from = to;
    }
    return readWhole(cut.finish(), formatNames, content, error);
}

bool DataSetReader::readEmbedded(const QStringList &formatNames, Content *content, QString *error)
{
    if (!replacement.isEmpty())
        return read(replacement, formatNames, content, error);
    return readBase64(embeddedBase64(), formatNames, content, error);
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
