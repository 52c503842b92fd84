/*
 * Opens a second read-only connection to an encrypted database and steps a SELECT onto its first
 * row, so the connection keeps its read lock until destroyed. Also writes a complete settings file
 * for a test folder.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <sqlcipher/sqlite3.h>

TestSupport::ReaderHoldingLock::ReaderHoldingLock(const QString &path, const QString &key, const char *table)
{
    // The key is applied right after opening and before the statement is prepared, because the
    // encrypted file cannot be read until the connection has its key.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray k = key.toUtf8();
    sqlite3_key(handle, k.constData(), int(k.size()));
    const QByteArray sql = QByteArray("SELECT * FROM ") + table;
    sqlite3_prepare_v2(handle, sql.constData(), -1, &stmt, nullptr);
    // Only a returned row leaves the statement open mid-read. If the table is empty, or the open,
    // key or prepare step failed, `reading` stays false and the caller should not expect a lock.
    reading = sqlite3_step(stmt) == SQLITE_ROW;
}

TestSupport::ReaderHoldingLock::~ReaderHoldingLock()
{
    // Finalizing the statement first ends the read, so closing the handle does not have to wait on
    // a live statement.
    sqlite3_finalize(stmt);
    sqlite3_close_v2(handle);
}

void TestSupport::writeConfig(const QString &folder, const QString &databaseKey,
                              const QStringList &serialPorts)
{
    QSettings ini(QDir(folder).absoluteFilePath(QStringLiteral("Bramholt.conf")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("DatabaseKey"), databaseKey);
    ini.setValue(QStringLiteral("QuorvaneURL"), QStringLiteral("https://127.0.0.1:1"));
    ini.setValue(QStringLiteral("QuorvaneURLDev"), QStringLiteral("https://127.0.0.1:2"));
    ini.setValue(QStringLiteral("LiveGatewayKey"), QStringLiteral("L").repeated(40));
    ini.setValue(QStringLiteral("TestGatewayKey"), QStringLiteral("T").repeated(40));
    ini.setValue(QStringLiteral("UpdateFeedURL"),
                 QStringLiteral("https://127.0.0.1:3/bramholt/Bramholt.xml"));
    // Ports are written only when given, joined with commas: {"/dev/a", "/dev/b"} becomes
    // "/dev/a,/dev/b".
    if (!serialPorts.isEmpty())
        ini.setValue(QStringLiteral("SerialPorts"), serialPorts.join(u','));
    // Writes the file now, so a program started right after this call reads the settings.
    ini.sync();
}
