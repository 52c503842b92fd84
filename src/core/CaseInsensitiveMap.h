#pragma once

#include <QHash>
#include <QString>

// A dictionary whose text keys compare without regard to letter case, as every
// lookup of format, literal and field IDs does.
template <typename T> class CaseInsensitiveMap {
public:
    void insert(const QString &key, T value) { entries.insert(key.toCaseFolded(), std::move(value)); }
    bool contains(const QString &key) const { return entries.contains(key.toCaseFolded()); }
    // Null when the key is absent.
    const T *find(const QString &key) const
    {
        const auto it = entries.constFind(key.toCaseFolded());
        return it == entries.cend() ? nullptr : &it.value();
    }
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    void clear() { entries.clear(); }
    friend bool operator==(const CaseInsensitiveMap &, const CaseInsensitiveMap &) = default;

private:
    QHash<QString, T> entries;
};
