/*
 * Turns a reply body into a Node tree in one pass, keeping the first failure in `failure` and
 * stopping there. The body is decoded as strict UTF-8. QXmlStreamReader events then build the
 * tree, with `open` as the stack of elements still being filled. The first start element fills
 * root; later ones are appended to the innermost open element. Character data is gathered and
 * flushed as one text node at each element boundary, comment or instruction, and ok() depends only
 * on `failure`.
 */
#include "service/ReplyReader.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

// Service replies are three or four levels deep; the limit keeps a hostile
// reply from exhausting the stack when its tree is destroyed.
constexpr qsizetype kMaxDepth = 64;

// Only the four XML whitespace characters count; a no-break space is content.
bool isXmlWhitespace(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

} // namespace

QString ReplyReader::Node::attribute(QStringView attributeName) const
{
    // Exact, case-sensitive match on the qualified name, with the first match winning: looking up
    // "id" misses "q:id".
    for (const auto &[name, value] : attributes)
        if (name == attributeName)
            return value;
    return {};
}

bool ReplyReader::Node::isNamed(QStringView expected) const
{
    // Element names are stored without their prefix, so "q:Reply" matches "Reply".
    return name.compare(expected, Qt::CaseInsensitive) == 0;
}

ReplyReader::ReplyReader(const QByteArray &body)
{
    read(body);
}

void ReplyReader::read(const QByteArray &body)
{
    // Stateless: a sequence cut short at the end of the body is an error, not
    // bytes kept back for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        failure = QStringLiteral("The reply is not valid UTF-8.");
        return;
    }

    QXmlStreamReader xml(text);
    // Pointers into children stay valid because only the innermost open element ever gains
    // children, and every other entry is the last child of the one before it, in a vector that no
    // longer grows.
    std::vector<Node *> open;
    bool haveRoot = false;
    QString pendingText;
    bool pendingCdata = false;
    // Adjacent character data is one text node; whitespace alone is none.
    auto flushText = [&] {
        // CDATA keeps whitespace: <a> </a> gives no child, while <a><![CDATA[ ]]></a> gives a text
        // child of one blank.
        if (!open.empty() && !pendingText.isEmpty() && (pendingCdata || !isXmlWhitespace(pendingText))) {
            Node node;
            node.kind = Node::Kind::Text;
            node.name = QStringLiteral("#text");
            node.value = pendingText;
            open.back()->children.push_back(std::move(node));
        }
        pendingText.clear();
        pendingCdata = false;
    };
    auto appendLeaf = [&](Node::Kind kind, QString name, QString value) {
        if (open.empty())
            return; // outside the root: nothing reads it
        flushText();
        Node node;
        node.kind = kind;
        node.name = std::move(name);
        node.value = std::move(value);
        open.back()->children.push_back(std::move(node));
    };

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            // With 64 elements open, a 65th start ends the read.
            if (qsizetype(open.size()) >= kMaxDepth) {
                failure = QStringLiteral("The reply is nested more than %1 elements deep.").arg(kMaxDepth);
                return;
            }
            flushText();
            Node *node = nullptr;
            if (open.empty()) {
                haveRoot = true;
                node = &root;
            } else {
                open.back()->children.emplace_back();
                node = &open.back()->children.back();
            }
            // The local name only; the attributes below keep their qualified names.
            node->name = xml.name().toString();
            const QXmlStreamAttributes attributes = xml.attributes();
            node->attributes.reserve(attributes.size());
            for (const QXmlStreamAttribute &attribute : attributes)
                node->attributes.append({attribute.qualifiedName().toString(), attribute.value().toString()});
            open.push_back(node);
            break;
        }
        case QXmlStreamReader::EndElement:
            flushText();
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty()) {
                pendingText += xml.text();
                // Once any part of a run is CDATA, the whole run is kept even if it is all
                // whitespace.
                pendingCdata = pendingCdata || xml.isCDATA();
            }
            break;
        case QXmlStreamReader::Comment:
            appendLeaf(Node::Kind::Comment, QStringLiteral("#comment"), xml.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            appendLeaf(Node::Kind::ProcessingInstruction, xml.processingInstructionTarget().toString(),
                       xml.processingInstructionData().toString());
            break;
        case QXmlStreamReader::DTD:
            // The reader never fetches an external entity; it would silently
            // drop its text, so a reply that declares one is refused whole.
            for (const QXmlStreamEntityDeclaration &entity : xml.entityDeclarations()) {
                // Internal entities pass; only one with a system or public id is refused.
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
                    failure =
                        QStringLiteral("The reply declares the external entity %1, which is never read.")
                            .arg(entity.name().toString());
                    return;
                }
            }
            break;
        case QXmlStreamReader::EntityReference:
            // Any reference the reader reports rather than resolves ends the read with its name.
            failure = QStringLiteral("The reply refers to the entity %1, which it does not define.")
                          .arg(xml.name().toString());
            return;
        default:
            break;
        }
    }
    // Reader errors, including a body cut off before the root closes, are reported with their
    // position.
    if (xml.hasError()) {
        failure = QStringLiteral("%1 (line %2, column %3)")
                      .arg(xml.errorString())
                      .arg(xml.lineNumber())
                      .arg(xml.columnNumber());
        return;
    }
    // A root holding only whitespace fails; a first child that is a comment or text passes and
    // becomes the reply element.
    if (!haveRoot || !root.firstChild())
        failure = QStringLiteral("The reply has no reply element.");
}

std::optional<QString> ReplyReader::errorText() const
{
    if (!ok())
        return std::nullopt;
    const Node *first = replyElement().firstChild();
    const Node *text = first ? first->firstChild() : nullptr;
    if (!text)
        return std::nullopt;
    return text->value;
}

QString ReplyReader::displayText(const QByteArray &body)
{
    // Unlike read, invalid sequences are replaced rather than refused.
    return QString::fromUtf8(body);
}
