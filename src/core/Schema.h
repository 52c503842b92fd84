#pragma once

#include <QStringList>

// The database schema: the statements that create a new file, in order, and
// the column names of each table (the only names ever placed into SQL text).
namespace Schema {

extern const char *const kDatabaseFileName; // "Bramholt.SQLITE3"
const QStringList &createStatements();
const QStringList &paramsColumns();
const QStringList &jobsColumns();
const QStringList &couponsColumns();

} // namespace Schema
