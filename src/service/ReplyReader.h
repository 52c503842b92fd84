#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

// Reads a reply of the ticketing service by position: the root is the
// document element (a declaration or a comment before it changes nothing),
// the reply element is the root's first child node. Whitespace-only text is no
// node; a comment, other text or a processing instruction is one.
//
// The body must be UTF-8 throughout (no byte is replaced) and well-formed XML.
// Entities the document does not define itself are never fetched or
// resolved: a reference to one fails the read.
class ReplyReader {
public:
    struct Node {
        enum class Kind { Element, Text, Comment, ProcessingInstruction };
        Kind kind = Kind::Element;
        QString name;  // the element's name; "#text", "#comment" or the target otherwise
        QString value; // the text of a text, comment or instruction; "" for an element
        QList<QPair<QString, QString>> attributes; // in document order
        std::vector<Node> children;

        // The attribute of exactly this name; "" when absent.
        QString attribute(QStringView attributeName) const;
        const Node *firstChild() const { return children.empty() ? nullptr : &children.front(); }
        qsizetype childCount() const { return qsizetype(children.size()); }
        // True when the node's name equals `expected`, ignoring letter case.
        bool isNamed(QStringView expected) const;
    };

    explicit ReplyReader(const QByteArray &body);

    // False when the body is not UTF-8, not well-formed, nested too deeply, or
    // has no reply element; error() then says why.
    bool ok() const { return failure.isEmpty(); }
    QString error() const { return failure; }

    // Only when ok().
    const Node &replyElement() const { return *root.firstChild(); }
    bool replyIs(QStringView expected) const { return ok() && replyElement().isNamed(expected); }
    // An error reply's text: the value of the reply element's first child's
    // first child. No value when either node is missing.
    std::optional<QString> errorText() const;

    // The body as text for the operator's eyes: invalid bytes shown replaced.
    static QString displayText(const QByteArray &body);

private:
    void read(const QByteArray &body);

    Node root;
    QString failure;
};
