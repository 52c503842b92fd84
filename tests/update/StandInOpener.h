#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A desktop opener for the launcher to run in place of xdg-open: a shell
// script that notes the arguments it was given, one a line, then runs `rest`
// ("exit 3" as a desktop with no program for the file, a crash, ...). In
// `rest`, $here is the stand-in's folder (for marks it leaves, read with
// file()), and await_release waits until the test calls release(), or until
// the stand-in is gone.
struct StandInOpener {
    explicit StandInOpener(const QByteArray &rest)
    {
        const QByteArray folder = dir.path().toUtf8();
        QFile script(program());
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\nhere='" + folder +
            "'\nawait_release() {\n  while [ -d \"$here\" ] && [ ! -e \"$here/release\" ]; do sleep 0.05; "
            "done\n}\nprintf '%s\\n' \"$@\" > \"$here/opened\"\n" +
            rest + '\n');
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // An opener still waiting ends with the test.
    ~StandInOpener() { release(); }
    StandInOpener(const StandInOpener &) = delete;
    StandInOpener &operator=(const StandInOpener &) = delete;

    QString program() const { return dir.filePath(QStringLiteral("opener")); }
    // A file of $here.
    QString file(const QString &name) const { return dir.filePath(name); }
    // What it was given; empty when it never ran.
    QStringList arguments() const
    {
        QFile noted(dir.filePath(QStringLiteral("opened")));
        if (!noted.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(noted.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void release() const
    {
        QFile release(dir.filePath(QStringLiteral("release")));
        if (!release.open(QIODevice::WriteOnly))
            qWarning("the stand-in opener cannot be released");
    }

    QTemporaryDir dir;
};
