#include "update/InstallerDownload.h"

#include "core/UiHost.h"
#include "platform/FileLauncher.h"
#include "platform/Notifier.h"
#include "platform/Quit.h"
#include "platform/TempFolder.h"
#include "update/ProxyDiscovery.h"
#include "update/RedirectStep.h"
#include "update/UpdateWindowTexts.h"
#include "update/UpdaterEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace UpdateWindowTexts;

namespace {

constexpr int kLastInstallerNumber = 9999;

void show(const QString &text)
{
    Notifier::instance().showMessage(text);
}

// A name counts as taken when anything stands there, a dangling link included.
bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void holdRequestControls(bool held)
{
    if (UiHost *ui = UiHost::instance())
        ui->setRequestControlsHeld(held);
}

} // namespace

InstallerDownload::InstallerDownload(QObject *parent) : QObject(parent), socket(new HttpSocket(this))
{
    socket->setObjectName(QStringLiteral("sock"));
    connect(socket, &HttpSocket::ReceiveProgress, this, &InstallerDownload::sock_ReceiveProgress);
    connect(socket, &HttpSocket::PageReceived, this, &InstallerDownload::sock_PageReceived);
    connect(socket, &HttpSocket::Error, this, &InstallerDownload::sock_Error);
}

void InstallerDownload::start()
{
    // Without a digest or a size nothing could tell a tampered or cut
    // installer from the real one, so nothing is fetched.
    if (DownloadCheckSum.isEmpty()) {
        show(kFailedToDownloadFile2());
        return;
    }
    if (DownloadLength <= 0) {
        show(kFailedToDownloadFile());
        return;
    }
    socket->setBodyCap(DownloadLength);
    UpdaterEngine::SetSocketProxy(*socket);
    UpdaterEngine::getHttps(*socket, DownloadURL);
}

void InstallerDownload::close()
{
    closed = true;
    socket->Close();
}

void InstallerDownload::sock_ReceiveProgress(qint64 received, qint64 total)
{
    if (!closed)
        Q_EMIT progress(progressPercent(received, total, DownloadLength));
}

int InstallerDownload::progressPercent(qint64 received, qint64 total, qint64 expected)
{
    const qint64 whole = total > 0 ? total : expected;
    if (whole <= 0)
        return 0;
    const double percent = 100.0 * double(received) / double(whole);
    return int(std::clamp(percent, 0.0, 100.0));
}

void InstallerDownload::sock_PageReceived(const QString &url, int status, const InternetHeaders &headers,
                                          const QByteArray &body)
{
    if (closed)
        return;
    switch (RedirectStep::take(*socket, RedirectCount, url, status, headers)) {
    case RedirectStep::Outcome::Followed:
        return;
    case RedirectStep::Outcome::TooMany:
        UpdaterEngine::DisplayError(QStringLiteral("Too many redirects on download."));
        return;
    case RedirectStep::Outcome::NoLocation:
        UpdaterEngine::DisplayError(QStringLiteral("No new location in redirect."));
        break;
    case RedirectStep::Outcome::NotARedirect:
        break;
    }
    SockPageReceived(status, body);
}

void InstallerDownload::sock_Error(int code)
{
    SockError(code);
}

void InstallerDownload::SockPageReceived(int status, const QByteArray &body)
{
    // Only a successful reply of the announced size is the installer; an
    // error page of the same size is not.
    if (status < 200 || status > 299 || body.size() != DownloadLength) {
        show(kFailedToDownloadFile());
        return;
    }
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    if (digest.compare(DownloadCheckSum, Qt::CaseInsensitive) != 0) {
        show(kFailedToDownloadFile2());
        return;
    }
    const QString path = saveInstaller(body);
    if (path.isEmpty()) {
        failToWrite();
        return;
    }
    handOver(path);
}

// From the hand-off until the desktop answers nothing new may start: a
// launch quits, and a print begun meanwhile would be cut short. The answer
// applies even when the window has been closed meanwhile: the user asked for
// the install, and an installer that started needs the program gone. The
// quit waits for what is at work (a print run, a fetch, an open box, a
// report in flight).
void InstallerDownload::handOver(const QString &path)
{
    Q_EMIT handingOver(true);
    holdRequestControls(true);
    FileLauncher::launchFile(path, [download = QPointer(this)](int code) {
        if (code == 0) {
            Quit::whenIdle(0);
            return;
        }
        show(UpdaterEngine::fillFirst(kFailedToLaunchUpdater(), u"%", QString::number(code)));
        holdRequestControls(false);
        if (download)
            Q_EMIT download->handingOver(false);
    });
}

void InstallerDownload::failToWrite()
{
    UpdaterEngine::setLastUpdateVersion(QString());
    show(kFailedToWriteUpdater());
}

// The file is made new (O_EXCL), so nothing that already stands in the folder
// is written through; a name taken meanwhile moves on to the next.
QString InstallerDownload::saveInstaller(const QByteArray &body) const
{
    for (;;) {
        const QString path = FindTempFile();
        if (path.isEmpty())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (isTaken(path))
                continue;
            return {};
        }
        bool written = file.write(body) == body.size();
        file.close();
        written = written && file.error() == QFileDevice::NoError;
        if (!written) {
            file.remove();
            return {};
        }
        return path;
    }
}

QString InstallerDownload::FindTempFile() const
{
    const QString folder = TempFolder::path();
    if (folder.isEmpty())
        return {};
    for (int n = 0; n <= kLastInstallerNumber; ++n) {
        const QString name = n == 0 ? QStringLiteral("install.exe") : QStringLiteral("install%1.exe").arg(n);
        const QString path = QDir(folder).filePath(name);
        if (!isTaken(path))
            return path;
    }
    return {};
}

void InstallerDownload::SockError(int code)
{
    if (closed)
        return;
    UpdaterEngine::setLastUpdateVersion(QString());
    show(UpdaterEngine::fillFirst(kNetworkError(), u"%", QString::number(code)) + QStringLiteral("\n\n") +
         explainedCode(code));
}

QString InstallerDownload::explainedCode(int code)
{
    struct Explanation {
        int code;
        const char *text;
    };
    static constexpr Explanation kExplanations[] = {
        {0, ": No error."},
        {100, ": There was an error opening and initializing the drivers."},
        {102, ": This code means that you lost your connection."},
        {103, ": Unable to resolve the address that was specified."},
        {107, ": This error means that the port you specified is invalid."},
        {108, ": This error indicates that your application has run out of memory."},
    };
    QString text = QString::number(code);
    for (const Explanation &entry : kExplanations) {
        if (entry.code == code)
            text += QLatin1StringView(entry.text);
    }
    return text;
}
