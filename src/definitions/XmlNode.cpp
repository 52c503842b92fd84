/*
 * Implements the lookups on a parsed element. Name matches ignore letter case, and the first match
 * in stored order wins.
 */
#include "definitions/XmlNode.h"

QString XmlNode::attribute(const QString &attributeName) const
{
    for (const auto &[key, value] : attributes) {
        if (key.compare(attributeName, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString();
}

const XmlNode *XmlNode::child(qsizetype index) const
{
    // The returned pointer points into `children` and stays valid only while that vector is not
    // resized.
    return index >= 0 && index < childCount() ? &children[size_t(index)] : nullptr;
}

const XmlNode *XmlNode::firstChild(QStringView childName) const
{
    for (const XmlNode &node : children) {
        if (node.is(childName))
            return &node;
    }
    return nullptr;
}
