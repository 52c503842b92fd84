/*
 * Wraps one SQLCipher connection to the local database and records each call's outcome in
 * lastFailed, lastCode and lastMessage. A new file gets the schema under a temporary name beside
 * the target and is then moved into place and opened through connect(), which also tests the key.
 * Statements run through a cache of prepared statements. execute() begins a transaction on its
 * first write and leaves it open for commit(), rollback() or inOwnTransaction() to end. When
 * SQLite rolls a transaction back by itself, the transaction is marked lost, and writes and
 * commits are refused with that error until rollback().
 */
#include "core/BramholtDb.h"

#include "core/Schema.h"
#include "platform/AppFolder.h"
#include "platform/FilePlacement.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sqlcipher/sqlite3.h>

namespace {

// Owns a statement prepared for one call and finalizes it on every return path; finalizing a null
// statement does nothing.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

int bindAll(sqlite3_stmt *stmt, const QVariantList &params)
{
    // Parameters bind from position 1, so params.at(0) fills the first "?".
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &value = params.at(i);
        int rc = SQLITE_OK;
        if (value.isNull()) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            rc = sqlite3_bind_int64(stmt, i + 1, value.toLongLong());
        } else {
            const QByteArray text = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is
            // destroyed at the end of this iteration.
            rc = sqlite3_bind_text(stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        // The first failing bind stops the loop; parameters bound before it stay bound until the
        // statement is cleared.
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

QVariant columnValue(sqlite3_stmt *stmt, int i)
{
    // Only NULL and INTEGER keep their type; REAL, TEXT and BLOB all come back as text, with a
    // real number in SQLite's own text form.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, i)));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                 sqlite3_column_bytes(stmt, i));
    }
}

#ifdef BRAMHOLT_TEST_HOOKS
// Test builds report every statement and commit to this hook, together with the count of
// statements run since setTestHook.
std::function<void(BramholtDb::HookEvent, int)> testHook;
int statementCount = 0;

void beforeStatement()
{
    // Counted before the statement runs, so the hook sees the number of the statement about to
    // run.
    ++statementCount;
    if (testHook)
        testHook(BramholtDb::HookEvent::Statement, statementCount);
}

void aroundCommit(bool before)
{
    if (testHook)
        testHook(before ? BramholtDb::HookEvent::BeforeCommit : BramholtDb::HookEvent::AfterCommit,
                 statementCount);
}
#else
// Without the test macro both hooks compile to nothing.
void beforeStatement()
{
}

void aroundCommit(bool)
{
}
#endif

// Rolls the own transaction back unless it was committed.
class RollbackUnlessCommitted {
public:
    explicit RollbackUnlessCommitted(std::function<void()> rollback) : rollback(std::move(rollback)) {}
    ~RollbackUnlessCommitted()
    {
        if (rollback)
            rollback();
    }
    RollbackUnlessCommitted(const RollbackUnlessCommitted &) = delete;
    RollbackUnlessCommitted &operator=(const RollbackUnlessCommitted &) = delete;
    // After this call the destructor runs nothing, so a committed transaction is not rolled back.
    void committed() { rollback = nullptr; }

private:
    std::function<void()> rollback;
};

} // namespace

#ifdef BRAMHOLT_TEST_HOOKS
void BramholtDb::setTestHook(std::function<void(HookEvent event, int statementCount)> hook)
{
    // Setting a hook also restarts the statement count at zero.
    testHook = std::move(hook);
    statementCount = 0;
}
#endif

// The name is kept as given; fullPath() resolves a relative name against the application folder on
// each call.
BramholtDb::BramholtDb(QString fileName) : file(std::move(fileName))
{
}

BramholtDb::~BramholtDb()
{
    // Closing discards uncommitted changes and releases the instance lock.
    close();
}

QString BramholtDb::fullPath() const
{
    return QFileInfo(file).isAbsolute() ? file : AppFolder::filePath(file);
}

bool BramholtDb::fileHasContent() const
{
    const QFileInfo info(fullPath());
    // A missing file and a file of zero bytes both count as having no content.
    return info.exists() && info.size() > 0;
}

bool BramholtDb::open(const QString &path, int flags)
{
    // Any earlier handle is closed first, which discards its uncommitted work, and the previous
    // error is cleared.
    closeHandle();
    lastCode = 0;
    lastMessage.clear();
    // Without SQLITE_OPEN_CREATE a missing file fails here instead of being created.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    // SQLCipher derives the page key from the passphrase and the file's salt
    // with its own defaults, which every stored file was written with.
    // Without a key it reads and writes plain pages; an encrypted file then
    // fails on its first read, as with any wrong key.
    QByteArray key = encryptionKey.toUtf8();
    // keyed is only acted on once rc is known to be OK. An empty key skips sqlite3_key and leaves
    // the pages unencrypted.
    const bool keyed =
        rc == SQLITE_OK && (key.isEmpty() || sqlite3_key(db, key.constData(), int(key.size())) == SQLITE_OK);
    // The library keeps its own copy; this temporary UTF-8 copy is blanked
    // before it is freed.
    key.fill('\0');
    // SQLite can hand back a handle even when opening fails; fail() reads its message, and
    // closeHandle() below frees it.
    if (rc != SQLITE_OK)
        fail(rc);
    else if (!keyed)
        setError(SQLITE_ERROR, QStringLiteral("the encryption key cannot be set"));
    else
        return true;
    closeHandle();
    return false;
}

// Closes the handle, discarding what was not committed; the error stays.
void BramholtDb::closeHandle()
{
    if (!db)
        return;
    // The cached statements belong to this handle, so they are finalized before it closes and none
    // is reused with the next handle.
    finalizeCache();
    // A fresh handle starts with no lost transaction, so the mark is dropped along with the old
    // handle.
    transactionLost = false;
    if (sqliteTransactionOpen())
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    db = nullptr;
}

bool BramholtDb::connect()
{
    // lastFailed is cleared here while open() clears the code and message, so a successful connect
    // reports no error.
    lastFailed = false;
    if (!open(fullPath(), SQLITE_OPEN_READWRITE))
        return false;
    // The key is only checked when a page is read: a wrong key shows up here.
    if (!runRaw("SELECT count(*) FROM sqlite_master")) {
        // The handle is closed so that a file with a wrong key is not left open; the error from
        // the failed read stays.
        closeHandle();
        return false;
    }
    return true;
}

bool BramholtDb::createWithSchema()
{
    lastFailed = false;
    // Never create a file in the clear.
    if (encryptionKey.isEmpty())
        return setError(SQLITE_MISUSE, QStringLiteral("no encryption key"));
    // Any open handle is dropped before the target is examined or replaced.
    closeHandle();
    const QString target = fullPath();
    // A target with content is refused; only a missing or empty target goes on.
    if (fileHasContent())
        return setError(SQLITE_CANTOPEN, QStringLiteral("%1 already exists").arg(target));
    // A name of its own beside the target, for this account only from the start.
    QTemporaryFile made(target + QStringLiteral(".XXXXXX"));
    // open() creates the file on disk. It is closed at once so that SQLite opens it by name with
    // its own handle.
    if (!made.open())
        return setError(SQLITE_CANTOPEN,
                        QStringLiteral("cannot create a file beside %1: %2").arg(target, made.errorString()));
    made.close();
    QString error;
    // Returning here or below lets made delete the temporary file, so a failed creation leaves
    // nothing beside the target.
    if (!createAt(made.fileName()))
        return false;
    if (!FilePlacement::moveIntoPlace(made.fileName(), target, FilePlacement::Existing::ReplaceEmpty, &error))
        return setError(SQLITE_CANTOPEN, error);
    // Auto-removal is switched off only after the move has succeeded.
    made.setAutoRemove(false);
    // The new file is opened again at its final path, which also reads a page with the key.
    return connect();
}

// The schema in one transaction on a new file, closed afterwards so that
// nothing holds the file while it is renamed.
bool BramholtDb::createAt(const QString &path)
{
    // READWRITE without CREATE works here because QTemporaryFile has already made the empty file.
    if (!open(path, SQLITE_OPEN_READWRITE))
        return false;
    // Each step runs only if every step before it succeeded; a failure leaves the transaction
    // open, and closeHandle() below rolls it back.
    bool created = runRaw("BEGIN");
    for (const QString &statement : Schema::createStatements())
        created = created && runRaw(statement.toUtf8().constData());
    created = created && commitOpenTransaction();
    // The handle is closed on success too, so the temporary file is no longer in use when
    // createWithSchema moves it.
    closeHandle();
    return created;
}

bool BramholtDb::hasSchemaTables()
{
    const auto tables = select(QStringLiteral("SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' "
                                              "AND name IN ('Params', 'Jobs', 'Coupons')"));
    // The field is compared with the text "3". With only Params and Jobs present it reads "2" and
    // the check fails. A failed query also gives false, with its error recorded.
    return tables && tables->field(QStringLiteral("n")) == u"3";
}

bool BramholtDb::setError(int code, const QString &message)
{
    lastFailed = true;
    // Only the low byte is kept, so an extended result code is stored as its primary code.
    lastCode = code & 0xff;
    lastMessage = message;
    // Always returns false, so callers can write return setError(...).
    return false;
}

bool BramholtDb::notOpen()
{
    return setError(SQLITE_MISUSE, QStringLiteral("the database is not open"));
}

bool BramholtDb::fail(int code)
{
    lastFailed = true;
    lastCode = code & 0xff;
    // With a handle the message is SQLite's own for the last failure; without a handle, or when
    // that message is empty, the generic text for the code is used.
    lastMessage = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    if (lastMessage.isEmpty())
        lastMessage = QString::fromUtf8(sqlite3_errstr(code));
    return false;
}

// After a failing statement: when our transaction was open and SQLite is back
// in autocommit, SQLite rolled the whole transaction back on its own.
bool BramholtDb::failStatement(int code, bool transactionWasOpen)
{
    fail(code);
    if (transactionWasOpen && db && sqlite3_get_autocommit(db)) {
        // The lost transaction's error is saved apart from lastCode and lastMessage, which later
        // calls overwrite.
        transactionLost = true;
        lostCode = lastCode;
        lostMessage = lastMessage;
    }
    return false;
}

bool BramholtDb::refuseWriteWhenLost()
{
    // Until rollback() clears the mark, each write is refused with the error that lost the
    // transaction, not with a new one.
    return transactionLost ? setError(lostCode, lostMessage) : true;
}

bool BramholtDb::runRaw(const char *sql)
{
    Statement s;
    // runRaw needs an open handle, and each caller has one by this point. A prepare failure goes
    // straight to fail() because nothing has run that could end a transaction.
    int rc = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    const bool wasOpen = sqliteTransactionOpen();
    beforeStatement();
    // Result rows are stepped through and dropped; runRaw is for statements whose rows are not
    // wanted.
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? true : failStatement(rc, wasOpen);
}

bool BramholtDb::keepCommitsDurable()
{
    lastFailed = false;
    if (!db)
        return notOpen();
    // SQLite cannot switch the journal mode inside a transaction, so a pending change is refused
    // first.
    if (inTransaction())
        return setError(SQLITE_BUSY, QStringLiteral("another change is still pending"));
    Statement s;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &s.stmt, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    beforeStatement();
    if ((rc = sqlite3_step(s.stmt)) != SQLITE_ROW)
        return fail(rc);
    const char *mode = reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0));
    // SQLite answers with the mode now in force instead of failing, so anything other than wal is
    // turned into an error here.
    if (!mode || qstricmp(mode, "wal") != 0)
        return setError(SQLITE_ERROR, QStringLiteral("the journal stays ") + QString::fromUtf8(mode));
    // Set only once WAL is confirmed; FULL syncs at every commit.
    return runRaw("PRAGMA synchronous = FULL");
}

bool BramholtDb::sqliteTransactionOpen() const
{
    return db && !sqlite3_get_autocommit(db);
}

bool BramholtDb::inTransaction() const
{
    // A lost transaction counts as pending, so keepCommitsDurable and inOwnTransaction refuse to
    // start until rollback().
    return transactionLost || sqliteTransactionOpen();
}

bool BramholtDb::beginIfWriting(bool readOnly)
{
    // Reads never open a transaction. The first write opens one and later writes join it, so no
    // write through execute is committed on its own.
    if (readOnly || sqliteTransactionOpen())
        return true;
    return runRaw("BEGIN");
}

sqlite3_stmt *BramholtDb::prepared(const QString &sql, int *rc)
{
    if (sqlite3_stmt *stmt = statements.value(sql)) {
        // A cached statement is reset and its old bindings cleared, so a call never sees
        // parameters from the call before.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        *rc = SQLITE_OK;
        return stmt;
    }
    constexpr qsizetype kCacheLimit = 64;
    // At 64 entries the whole cache is finalized, not just the oldest entry; the next calls
    // prepare their statements again.
    if (statements.size() >= kCacheLimit)
        finalizeCache();
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    *rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr);
    if (*rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // The cache is keyed by the exact SQL text, so two spellings of one query are kept as separate
    // entries.
    statements.insert(sql, stmt);
    return stmt;
}

void BramholtDb::finalizeCache()
{
    for (sqlite3_stmt *stmt : std::as_const(statements))
        sqlite3_finalize(stmt);
    statements.clear();
}

bool BramholtDb::execute(const QString &sql, const QVariantList &params)
{
    lastFailed = false;
    if (!db)
        return notOpen();
    int rc = SQLITE_OK;
    sqlite3_stmt *stmt = prepared(sql, &rc);
    if (!stmt)
        return fail(rc);
    // Decided per statement: the lost check and the implicit BEGIN below apply only to statements
    // that change the database.
    const bool readOnly = sqlite3_stmt_readonly(stmt);
    if (!readOnly && !refuseWriteWhenLost())
        return false;
    if (!beginIfWriting(readOnly))
        return false;
    if ((rc = bindAll(stmt, params)) != SQLITE_OK)
        return fail(rc);
    // Read after the BEGIN, so a write that opened its own transaction counts as inside one when
    // it fails.
    const bool wasOpen = sqliteTransactionOpen();
    beforeStatement();
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    const bool done = rc == SQLITE_DONE || failStatement(rc, wasOpen);
    // Reset at once so the statement holds no lock between calls.
    sqlite3_reset(stmt);
    // On success a write stays uncommitted until the caller calls commit().
    return done;
}

std::optional<RecordSet> BramholtDb::select(const QString &sql, const QVariantList &params)
{
    lastFailed = false;
    if (!db) {
        notOpen();
        return std::nullopt;
    }
    int rc = SQLITE_OK;
    sqlite3_stmt *stmt = prepared(sql, &rc);
    // rc holds the code from whichever step failed, the prepare or the binding.
    if (!stmt || (rc = bindAll(stmt, params)) != SQLITE_OK) {
        fail(rc);
        return std::nullopt;
    }
    // A query gives rows and changes nothing; COMMIT and BEGIN count as
    // read-only to SQLite, so a statement without columns is refused too.
    if (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0) {
        setError(SQLITE_MISUSE,
                 QStringLiteral("a query must only read: this statement would change the database"));
        return std::nullopt;
    }
    const bool wasOpen = sqliteTransactionOpen();
    beforeStatement();
    rc = sqlite3_step(stmt);
    // Named after the first step: a kept statement that SQLite prepared again
    // for a changed schema has its columns only from then on.
    const int count = sqlite3_column_count(stmt);
    QStringList columns;
    QString table;
    // Example: the columns Job_ID and Job_Status from Jobs give the table Jobs. Adding a column
    // from Coupons, or a computed expression whose origin is null, empties it.
    for (int i = 0; i < count; ++i) {
        columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
        const char *origin = sqlite3_column_table_name(stmt, i);
        const QString originTable = origin ? QString::fromUtf8(origin) : QString();
        // Rows can be written back only when every column comes from one table.
        table = i == 0 ? originTable : (table == originTable ? table : QString());
    }
    QVector<QVariantList> rows;
    // Every row is read into memory before returning; a step that fails part way discards the rows
    // already read.
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        QVariantList row;
        row.reserve(count);
        for (int i = 0; i < count; ++i)
            row << columnValue(stmt, i);
        rows << row;
    }
    const bool done = rc == SQLITE_DONE || failStatement(rc, wasOpen);
    // Reset at once so the kept statement holds no read lock between calls.
    sqlite3_reset(stmt);
    if (!done)
        return std::nullopt;
    return RecordSet(this, table, columns, rows);
}

bool BramholtDb::insertRecord(const QString &table, const QStringList &columns, const QVariantList &values)
{
    lastFailed = false;
    // Only the three schema tables pass; any other name gives an empty list and is refused.
    const QStringList known = schemaColumns(table);
    if (known.isEmpty())
        return setError(SQLITE_MISUSE, QStringLiteral("no table %1 in the schema").arg(table));
    if (columns.isEmpty() || columns.size() != values.size())
        return setError(SQLITE_MISUSE,
                        QStringLiteral("%1 columns but %2 values").arg(columns.size()).arg(values.size()));
    QStringList names;
    // Each column is matched without regard to case and written into the SQL in the schema's
    // spelling, so only known names reach the statement text.
    for (const QString &column : columns) {
        const auto it = std::find_if(known.cbegin(), known.cend(), [&](const QString &k) {
            return k.compare(column, Qt::CaseInsensitive) == 0;
        });
        if (it == known.cend())
            return setError(SQLITE_MISUSE, QStringLiteral("no column %1 in table %2").arg(column, table));
        names << *it;
    }
    // One "?" per value; three values give "?, ?, ?".
    const QString placeholders = QStringList(QList<QString>(values.size(), QStringLiteral("?"))).join(u", ");
    // The insert goes through execute, so it opens a transaction that stays open until commit().
    return execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(table, names.join(QStringLiteral(", ")), placeholders),
                   values);
}

bool BramholtDb::commit()
{
    lastFailed = false;
    if (!db)
        return notOpen();
    if (!refuseWriteWhenLost())
        return false;
    // With no transaction open, commit succeeds without running anything.
    return sqliteTransactionOpen() ? commitOpenTransaction() : true;
}

bool BramholtDb::commitOpenTransaction()
{
    aroundCommit(true);
    if (!runRaw("COMMIT"))
        return false;
    // AfterCommit is reported only when COMMIT succeeded.
    aroundCommit(false);
    return true;
}

// A rollback after a failure must not replace the failure's code and message.
void BramholtDb::rollbackKeepingError()
{
    const int code = lastCode;
    const QString message = lastMessage;
    const bool failed = lastFailed;
    rollback();
    lastCode = code;
    lastMessage = message;
    lastFailed = failed;
}

bool BramholtDb::inOwnTransaction(const std::function<bool()> &work)
{
    lastFailed = false;
    if (!db)
        return notOpen();
    // Any open or lost transaction is refused, so this work never runs inside someone else's
    // transaction.
    if (inTransaction())
        return setError(SQLITE_BUSY, QStringLiteral("another change is still pending"));
    if (!runRaw("BEGIN"))
        return false;
    // The guard rolls back when work() returns false, when the commit fails or when work() throws,
    // and it keeps the failure's error for the caller.
    RollbackUnlessCommitted guard([this] { rollbackKeepingError(); });
    // Writes inside work() see the open transaction and join it instead of starting their own.
    if (!work() || !commit())
        return false;
    guard.committed();
    return true;
}

int BramholtDb::changes() const
{
    // Counts the rows changed by the last finished statement on this handle; 0 when closed.
    return db ? sqlite3_changes(db) : 0;
}

bool BramholtDb::savepoint(const QString &name)
{
    lastFailed = false;
    if (!checkSavepointName(name))
        return false;
    if (!refuseWriteWhenLost())
        return false;
    // A savepoint outside a transaction would start one that its release
    // commits; open the model's transaction first so only Commit ends it.
    if (!sqliteTransactionOpen() && !runRaw("BEGIN"))
        return false;
    return runSavepointStatement("SAVEPOINT", name);
}

bool BramholtDb::rollbackTo(const QString &name)
{
    lastFailed = false;
    // Refused while a transaction is lost, like every savepoint statement.
    return runSavepointStatement("ROLLBACK TO", name);
}

bool BramholtDb::release(const QString &name)
{
    lastFailed = false;
    return runSavepointStatement("RELEASE", name);
}

// Savepoint names go into SQL text, so only identifiers pass.
bool BramholtDb::checkSavepointName(const QString &name)
{
    // Example: "step_1" passes, while "1step", "a b" and names longer than 64 characters are
    // refused.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    if (!db)
        return notOpen();
    if (!identifier.match(name).hasMatch())
        return setError(SQLITE_MISUSE, QStringLiteral("not a savepoint name: ") + name);
    return true;
}

bool BramholtDb::runSavepointStatement(const char *verb, const QString &name)
{
    // The checks run again here because rollbackTo and release come in directly. A name that
    // matched the pattern is plain ASCII, so toLatin1 is exact; for example, release("step_1")
    // runs "RELEASE step_1".
    return checkSavepointName(name) && refuseWriteWhenLost() &&
           runRaw((QByteArray(verb) + ' ' + name.toLatin1()).constData());
}

bool BramholtDb::rollback()
{
    lastFailed = false;
    if (!db)
        return notOpen();
    // Rollback acknowledges a lost transaction: writes may go on afterwards.
    transactionLost = false;
    // With nothing open, rollback succeeds without running anything.
    return sqliteTransactionOpen() ? runRaw("ROLLBACK") : true;
}

void BramholtDb::close()
{
    // Uncommitted changes are discarded, never written on the way out.
    closeHandle();
    // The lock is released only after the handle has closed, so another copy cannot take it while
    // this one still has the file open.
    instanceLock.reset();
}

void BramholtDb::holdLock(std::unique_ptr<QLockFile> lock)
{
    // Any lock held before is released when it is replaced.
    instanceLock = std::move(lock);
}

QStringList BramholtDb::schemaColumns(const QString &table)
{
    if (table.compare(QLatin1String("Params"), Qt::CaseInsensitive) == 0)
        return Schema::paramsColumns();
    if (table.compare(QLatin1String("Jobs"), Qt::CaseInsensitive) == 0)
        return Schema::jobsColumns();
    if (table.compare(QLatin1String("Coupons"), Qt::CaseInsensitive) == 0)
        return Schema::couponsColumns();
    // An empty list means an unknown table, which insertRecord treats as a refusal.
    return {};
}

QStringList BramholtDb::primaryKey(const QString &table)
{
    if (table.compare(QLatin1String("Params"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("ID")};
    if (table.compare(QLatin1String("Jobs"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Job_ID")};
    // Coupons is keyed on two columns together.
    if (table.compare(QLatin1String("Coupons"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Id"), QStringLiteral("Job_ID")};
    return {};
}
