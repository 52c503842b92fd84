/*
 * Implements the cursor over a query's snapshot: columns are found by name ignoring case, the
 * current row moves forward, and an edit writes changed columns back. edit copies the current row
 * into original, setField changes the row in place and lists each changed column in changed, and
 * update hands both to writeBack. writeBack builds one UPDATE keyed by the original key values and
 * runs it through the connection's execute. Failures become the connection's error through
 * setError, and the row is restored from original.
 */
#include "core/RecordSet.h"

#include "core/BramholtDb.h"

namespace {
constexpr int kMisuse = 21;   // SQLITE_MISUSE
constexpr int kNotFound = 12; // SQLITE_NOTFOUND
} // namespace

RecordSet::RecordSet(BramholtDb *db, QString table, QStringList columns, QVector<QVariantList> rows)
    : db(db), tableName(std::move(table)), columnNames(std::move(columns)), rows(std::move(rows))
{
}

qsizetype RecordSet::columnIndex(const QString &column) const
{
    for (qsizetype i = 0; i < columnNames.size(); ++i) {
        const QString &name = columnNames.at(i);
        // Names of another length are never compared, so only a same-length case-insensitive match
        // counts.
        if (name.size() == column.size() && name.compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool RecordSet::hasColumn(const QString &column) const
{
    return columnIndex(column) >= 0;
}

QString RecordSet::field(const QString &column) const
{
    const qsizetype index = columnIndex(column);
    // On an empty snapshot current is 0, which equals rows.size(), so every field reads "" rather
    // than indexing past the end.
    if (index < 0 || current < 0 || current >= rows.size())
        return QString();
    const QVariant &value = rows.at(current).at(index);
    return value.isNull() ? QString() : value.toString();
}

void RecordSet::moveNext()
{
    // current stops at rows.size() (eof). Leaving the row ends any edit, so a later update reports
    // misuse.
    if (current < rows.size())
        ++current;
    editing = false;
}

void RecordSet::edit()
{
    // At eof editing stays false, so setField is ignored and update fails with misuse.
    editing = !eof();
    changed.clear();
    if (editing)
        original = rows.at(current);
}

void RecordSet::setField(const QString &column, const QString &value)
{
    const qsizetype index = columnIndex(column);
    if (!editing || index < 0)
        return;
    rows[current][index] = value;
    // Each column is listed once, so setting Price twice yields a single "Price = ?" with the last
    // value.
    if (!changed.contains(columnNames.at(index)))
        changed << columnNames.at(index);
}

bool RecordSet::update()
{
    if (!db)
        return false;
    if (!editing)
        return db->setError(kMisuse, QStringLiteral("no row is being edited"));
    // Editing ends before the write, so a failed update needs a new edit before retrying.
    editing = false;
    if (changed.isEmpty())
        return true;
    const bool written = writeBack();
    changed.clear();
    // On failure the snapshot keeps showing what the database holds.
    if (!written)
        rows[current] = original;
    return written;
}

bool RecordSet::writeBack()
{
    const QStringList known = BramholtDb::schemaColumns(tableName);
    const QStringList key = BramholtDb::primaryKey(tableName);
    if (key.isEmpty())
        return db->setError(kMisuse, QStringLiteral("the rows do not come from one table"));
    QStringList assignments;
    QVariantList params;
    for (const QString &column : std::as_const(changed)) {
        // Only names of the fixed schema ever reach the SQL text.
        if (!known.contains(column, Qt::CaseInsensitive))
            return db->setError(kMisuse, QStringLiteral("unknown column ") + column);
        assignments << column + QStringLiteral(" = ?");
        // New values come from the current row, while the WHERE values come from original.
        // Changing Id from "A" to "B" binds "B" to SET and "A" to WHERE, so the old row is still
        // found.
        params << rows.at(current).at(columnIndex(column));
    }
    QStringList conditions;
    for (const QString &column : key) {
        const qsizetype index = columnIndex(column);
        if (index < 0)
            return db->setError(kMisuse, QStringLiteral("the rows lack the key column ") + column);
        // "= ?" with NULL matches no row in SQL, so a NULL key could never locate the row.
        if (original.at(index).isNull())
            return db->setError(kNotFound, QStringLiteral("the row has no %1 to be found by").arg(column));
        conditions << column + QStringLiteral(" = ?");
        params << original.at(index);
    }
    // The write joins the connection's pending transaction and is not committed here.
    if (!db->execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                         .arg(tableName, assignments.join(QStringLiteral(", ")),
                              conditions.join(QStringLiteral(" AND "))),
                     params))
        return false;
    // A row removed meanwhile matches nothing; the update then did nothing.
    if (db->changes() != 1)
        return db->setError(kNotFound, QStringLiteral("the row is no longer in %1").arg(tableName));
    return true;
}
