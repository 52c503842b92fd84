#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class BramholtDb;

// A snapshot of a query's rows with a current row. Columns are found by name
// ignoring letter case; NULL reads as "". Edit/Update write the current row
// back to its table by primary key, through the connection's transaction.
class RecordSet {
public:
    RecordSet() = default;
    RecordSet(BramholtDb *db, QString table, QStringList columns, QVector<QVariantList> rows);

    // Value of `column` in the current row; "" past the end or for NULL.
    QString field(const QString &column) const;
    bool hasColumn(const QString &column) const;
    QStringList columns() const { return columnNames; }

    bool eof() const { return current >= rows.size(); }
    bool bof() const { return current < 0 || rows.isEmpty(); }
    void moveNext();
    void moveFirst() { current = 0; }
    void moveLast() { current = rows.isEmpty() ? 0 : rows.size() - 1; }
    qsizetype recordCount() const { return rows.size(); }
    qsizetype position() const { return current; }

    // Starts changing the current row; setField keeps the change in memory and
    // update() writes it back. update() succeeds only when exactly one row
    // changed; otherwise it returns false (error on the connection) and the
    // row reads again as before the edit.
    void edit();
    void setField(const QString &column, const QString &value);
    bool update();

    QString table() const { return tableName; }

private:
    qsizetype columnIndex(const QString &column) const;
    bool writeBack();

    BramholtDb *db = nullptr;
    QString tableName;
    QStringList columnNames;
    QVector<QVariantList> rows;
    qsizetype current = 0;
    QVariantList original; // the row as read, for the key of update()
    QStringList changed;
    bool editing = false;
};
