#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A desktop opener for the launcher to run in place of xdg-open: a shell
// script that notes the arguments it was given, one a line, then runs `rest`
// ("exit 3" as a desktop with no program for the file, a sleep, a crash).
struct StandInOpener {
    explicit StandInOpener(const QByteArray &rest)
    {
        QFile script(program());
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                     dir.filePath(QStringLiteral("opened")).toUtf8() + "'\n" + rest + '\n');
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QString program() const { return dir.filePath(QStringLiteral("opener")); }
    // Begins a `rest` that runs only once letGo() has been called, however
    // slow the machine.
    static constexpr char kUntilLetGo[] = "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n";
    void letGo() const
    {
        QFile go(dir.filePath(QStringLiteral("go")));
        QVERIFY(go.open(QIODevice::WriteOnly));
    }
    // What it was given; empty when it never ran.
    QStringList arguments() const
    {
        QFile noted(dir.filePath(QStringLiteral("opened")));
        if (!noted.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(noted.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
};
