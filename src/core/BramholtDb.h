#pragma once

#include "core/RecordSet.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QLockFile;
struct sqlite3;
struct sqlite3_stmt;

// The connection to the encrypted local database.
//
// The file appears whole or not at all: createWithSchema makes it under a
// temporary name in the same folder (mode 0600), gives it the schema,
// commits, closes and renames it into place. A crash before the rename leaves
// a stray temporary file and no database, so the next start creates it again.
// A file of no bytes (what opening alone leaves) counts as missing; a file
// without the schema's tables is refused by the caller (hasSchemaTables) and
// never replaced. The installation's lock, when the program hands it over
// (holdLock), is released when the database closes.
//
// Transaction states, what is on disk in each, and what moves between them:
// - none: everything is committed. The first write (execute, insertRecord, a
//   record set's update) or savepoint begins the model's transaction.
// - model transaction: changes are pending in the journal. Only commit
//   (durable) or rollback (discarded) ends it, whichever handler calls them;
//   close and a crash discard it (the next open rolls the journal back), so a
//   rollback undoes exactly what changed since the last commit. Savepoints
//   narrow a rollback inside it; releasing one never commits.
// - lost: SQLite ended the open transaction itself (a full disk, an I/O
//   error) and discarded its changes. Every later write, savepoint and commit
//   fails with that error until rollback, so no unit is committed half;
//   reads go on.
// - own transaction: inOwnTransaction begins, runs its work and commits or
//   rolls back before it returns. It refuses while the model's transaction is
//   pending or lost, so it never settles another handler's changes.
//
// Errors: hasError() tells the last operation's outcome; errorCode() and
// errorMessage() keep the last failure: SQLite's primary code and message, or
// the wrapper's own text for what it finds itself.
class BramholtDb {
public:
    explicit BramholtDb(QString fileName);
    ~BramholtDb();
    BramholtDb(const BramholtDb &) = delete;
    BramholtDb &operator=(const BramholtDb &) = delete;

    // The file as given and resolved against the application folder.
    QString databaseFile() const { return file; }
    QString fullPath() const;
    // False when the file is missing or has no bytes.
    bool fileHasContent() const;

    void setEncryptionKey(const QString &key) { encryptionKey = key; }

    // Opens the existing file with the key and proves the key by reading it.
    bool connect();
    // Makes a new encrypted file with the whole schema and leaves the
    // connection open on it; refuses when a file with content is there.
    bool createWithSchema();
    // Whether the open file holds the tables Params, Jobs and Coupons.
    bool hasSchemaTables();
    bool isConnected() const { return db != nullptr; }
    // Every commit synced to disk before it returns (synchronous FULL), through
    // the write-ahead log: one sync a commit where the rollback journal needs
    // several. The mode stays with the file. Refused while a transaction is
    // pending; false too when the file cannot take the log.
    bool keepCommitsDurable();
    // Keeps the installation's lock until the database closes.
    void holdLock(std::unique_ptr<QLockFile> lock);

    // Runs a statement without result; `params` bind to its `?` in order.
    bool execute(const QString &sql, const QVariantList &params = {});
    // Runs a query; no value when it fails or when the statement would write.
    std::optional<RecordSet> select(const QString &sql, const QVariantList &params = {});
    // Inserts a whole row into one of the schema's tables.
    bool insertRecord(const QString &table, const QStringList &columns, const QVariantList &values);

    bool commit();
    bool rollback();
    void close();
    // A transaction is pending: open, or lost and not yet rolled back.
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
        return lastFailed;
    }
    // Records a failure found outside SQLite (always returns false).
    bool setError(int code, const QString &message);

    // Column names of a schema table, for checking names before they go into SQL.
    static QStringList schemaColumns(const QString &table);
    static QStringList primaryKey(const QString &table);

private:
    bool open(const QString &path, int flags);
    bool createAt(const QString &path);
    bool fail(int code);
    bool notOpen();
    bool failStatement(int code, bool transactionWasOpen);
    bool sqliteTransactionOpen() const;
    bool refuseWriteWhenLost();
    void closeHandle();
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
    std::unique_ptr<QLockFile> instanceLock;
    int lastCode = 0;
    QString lastMessage;
    bool lastFailed = false;
    bool transactionLost = false;
    int lostCode = 0;
    QString lostMessage;
};
