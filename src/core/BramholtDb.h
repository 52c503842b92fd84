#pragma once

#include "core/RecordSet.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The connection to the encrypted local database.
//
// Transactions: no statement begins one on its own; the first write after a
// commit or rollback (or after opening) opens one, and only Commit or Rollback
// ends it. Close discards what was not committed. So a Rollback always undoes
// exactly what changed since the last Commit, whichever handler made it.
//
// Own transactions: inOwnTransaction runs one unit of work in a transaction
// that begins and ends inside that call, and refuses while the model's
// transaction has changes pending, so it never settles someone else's work.
// Savepoints narrow a rollback inside the model's transaction; releasing one
// never commits.
//
// Errors keep SQLite's primary result code and message until the next failure.
class BramholtDb {
public:
    explicit BramholtDb(QString fileName);
    ~BramholtDb();
    BramholtDb(const BramholtDb &) = delete;
    BramholtDb &operator=(const BramholtDb &) = delete;

    // The file as given and resolved against the application folder.
    QString databaseFile() const { return file; }
    QString fullPath() const;

    void setEncryptionKey(const QString &key) { encryptionKey = key; }

    // Opens the existing file with the key and proves the key by reading the schema.
    bool connect();
    // Creates a new, empty, encrypted file and leaves the connection open on it.
    bool createDatabaseFile();
    bool isConnected() const { return db != nullptr; }

    // Runs a statement without result; `params` bind to its `?` in order.
    bool execute(const QString &sql, const QVariantList &params = {});
    // Runs a query; no value when it fails.
    std::optional<RecordSet> select(const QString &sql, const QVariantList &params = {});
    // Inserts a whole row into one of the schema's tables.
    bool insertRecord(const QString &table, const QStringList &columns, const QVariantList &values);

    bool commit();
    bool rollback();
    void close();
    bool inTransaction() const;

    // Begins, runs `work`, commits when it returns true and rolls back when it
    // returns false or the commit fails; the error is kept. Refused (code 5)
    // while another transaction is pending, which it leaves untouched.
    bool inOwnTransaction(const std::function<bool()> &work);
    // Rows changed by the last statement.
    int changes() const;
    // Savepoints inside the open transaction (savepoint begins one when none is
    // open). Names are the program's own constants: identifier characters only.
    bool savepoint(const QString &name);
    bool rollbackTo(const QString &name);
    bool release(const QString &name);

#ifdef BRAMHOLT_TEST_HOOKS
    // Test builds only: `hook` is told before every statement (with a running count) and around every commit.
    enum class HookEvent { Statement, BeforeCommit, AfterCommit };
    static void setTestHook(std::function<void(HookEvent event, int statementCount)> hook);
#endif

    int errorCode() const
    {
        return lastCode;
    }
    QString errorMessage() const
    {
        return lastMessage;
    }
    bool hasError() const
    {
        return lastCode != 0;
    }
    // Records a failure found outside SQLite (always returns false).
    bool setError(int code, const QString &message);

    // Column names of a schema table, for checking names before they go into SQL.
    static QStringList schemaColumns(const QString &table);
    static QStringList primaryKey(const QString &table);

private:
    bool open(int flags);
    bool fail(int code);
    void discardHandle();
    bool beginIfWriting(bool readOnly);
    bool runRaw(const char *sql);
    bool checkSavepointName(const QString &name);
    bool runSavepointStatement(const char *verb, const QString &name);
    bool commitOpenTransaction();
    void rollbackKeepingError();
    // A prepared statement for `sql`, reset and ready to bind; kept for reuse
    // because the print path runs the same few statements for every coupon.
    sqlite3_stmt *prepared(const QString &sql, int *rc);
    void finalizeCache();

    QString file;
    QString encryptionKey;
    sqlite3 *db = nullptr;
    QHash<QString, sqlite3_stmt *> statements;
    int lastCode = 0;
    QString lastMessage;
};
