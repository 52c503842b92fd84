#pragma once

#include "update/HttpSocket.h"

#include <QObject>
#include <QString>

// The download behind the update window: fetches the installer the feed
// named, checks its size and MD5 digest, saves it in the private temporary
// folder and hands it to the desktop to open; the program then quits.
//
// States: idle (offer shown) -> downloading (start) -> one outcome, each with
// its message, or launching -> the quit, or the launch failure's message.
// Launching waits for the desktop's answer on the event loop, with the main
// window's four request controls held out of use; a launch quits once nothing
// is at work, a failure gives the controls back. Closing stops
// the request and silences every later event of the download; a launch
// already asked for still quits or reports. What reaches the disc: only a
// body that passed every test, written whole into a new file of its own (a
// failed write removes it); the file stays for the installer to use, and
// stays after a failed launch.
class InstallerDownload : public QObject {
    Q_OBJECT
public:
    explicit InstallerDownload(QObject *parent = nullptr);

    QString DownloadURL;
    qint64 DownloadLength = 0;
    QString DownloadCheckSum;
    qint64 RedirectCount = 0;

    HttpSocket *sock() const { return socket; }

    // Starts the download; refused without a request when the feed gave no
    // digest or no length, or when the address is not https.
    void start();
    // Stops the request; nothing is reported after this.
    void close();

    void sock_ReceiveProgress(qint64 received, qint64 total);
    void sock_PageReceived(const QString &url, int status, const InternetHeaders &headers,
                           const QByteArray &body);
    void sock_Error(int code);
    void SockPageReceived(int status, const QByteArray &body);
    void SockError(int code);
    // The first free installer name in the temporary folder; "" when there is
    // no folder or no free name up to install9999.exe.
    QString FindTempFile() const;

    // The bar's value for `received` of `total` bytes (the announced length,
    // or `expected` when the reply announced none), within 0 to 100.
    static int progressPercent(qint64 received, qint64 total, qint64 expected);
    // "Code: explanation" for the network error message; just the code when
    // there is no explanation.
    static QString explainedCode(int code);

Q_SIGNALS:
    void progress(int percent);
    // True when the installer goes to the desktop's opener, false when the
    // opener could not open it (after its message).
    void handingOver(bool waiting);

private:
    QString saveInstaller(const QByteArray &body) const;
    void failToWrite();
    void handOver(const QString &path);

    HttpSocket *socket;
    bool closed = false;
};
