#include "platform/FilePlacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool syncPath(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool isEmptyRegularFile(const QByteArray &path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

int renameKeepingExisting(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // Where the file system lacks that rename, a hard link never replaces a name.
    if (::link(from.constData(), to.constData()) != 0)
        return -1;
    ::unlink(from.constData());
    return 0;
}

} // namespace

bool FilePlacement::moveIntoPlace(const QString &from, const QString &to, Existing existing, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (!syncPath(source, O_RDONLY)) {
        *error = QStringLiteral("cannot write %1 to disk: %2").arg(from, qt_error_string(errno));
        return false;
    }
    const bool replace =
        existing == Existing::Replace || (existing == Existing::ReplaceEmpty && isEmptyRegularFile(target));
    const int rc =
        replace ? ::rename(source.constData(), target.constData()) : renameKeepingExisting(source, target);
    if (rc != 0) {
        *error = QStringLiteral("cannot put %1 in place: %2").arg(to, qt_error_string(errno));
        return false;
    }
    // The rename itself is durable only once the folder is on disk. Failing
    // here leaves the file in place, so it is not reported as a failure.
    syncPath(QFile::encodeName(QFileInfo(to).absolutePath()), O_RDONLY | O_DIRECTORY);
    return true;
}
