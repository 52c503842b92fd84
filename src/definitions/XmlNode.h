#pragma once

#include <QList>
#include <QString>

#include <utility>
#include <vector>

// A compact element of the data set: name, attributes, text and child elements
// by position. The formats are kept as these trees instead of the whole parsed
// document.
struct XmlNode {
    QString name;
    QList<std::pair<QString, QString>> attributes;
    QString text; // character data directly inside the element
    std::vector<XmlNode> children;

    // Attribute by name, ignoring letter case; "" when absent.
    QString attribute(const QString &attributeName) const;
    // True when the element's name equals `other`, ignoring letter case.
    bool is(QStringView other) const { return name.compare(other, Qt::CaseInsensitive) == 0; }
    qsizetype childCount() const { return qsizetype(children.size()); }
    // Null when `index` is out of range.
    const XmlNode *child(qsizetype index) const;
    // The first child element named `childName` (letter case ignored), or null.
    const XmlNode *firstChild(QStringView childName) const;

    friend bool operator==(const XmlNode &, const XmlNode &) = default;
};
