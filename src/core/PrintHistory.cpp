#include "core/PrintHistory.h"

#include "core/BramholtDb.h"

// Jobs come in the order they were stored: their date texts ("10-3-2024 ...")
// sort the 10th before the 2nd, and equal texts would interleave two jobs.
const QString &PrintHistory::statement()
{
    static const QString text =
        QStringLiteral("SELECT j.QVR_Reference, c.Id, c.Type, j.PrintDateTime, c.Print_Status "
                       "FROM Jobs j, Coupons c WHERE j.Job_Id = c.Job_Id ORDER BY j.Job_ID, c.OrderNumber;");
    return text;
}

std::optional<QVector<PrintHistory::Row>> PrintHistory::read(BramholtDb &db)
{
    std::optional<RecordSet> result = db.select(statement());
    if (!result)
        return std::nullopt;
    const QStringList columns = result->columns();
    QVector<Row> rows;
    rows.reserve(result->recordCount());
    for (; !result->eof(); result->moveNext()) {
        Row &row = rows.emplace_back();
        for (qsizetype i = 0; i < columns.size() && i < kColumnCount; ++i)
            row[size_t(i)] = result->field(columns.at(i));
    }
    return rows;
}
