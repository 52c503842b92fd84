#pragma once

#include <QString>
#include <QStringList>

// Per-installation settings from Bramholt.conf (INI, mode 0600) beside the
// database. It holds what must never be compiled in: the database key, the
// service addresses and gateway keys, the update feed.
struct Config {
    QString DatabaseKey;
    QString QuorvaneURL;
    QString QuorvaneURLDev;
    QString LiveGatewayKey;
    QString TestGatewayKey;
    QString UpdateFeedURL;
    QStringList SerialPorts; // extra device paths after the system's ports
    QString CACertificates;  // PEM file trusted besides the system's CAs

    static QString fileName(); // "Bramholt.conf"

    // Reads `path`. On failure returns false and sets `error` to a sentence
    // for the user naming the file and what is wrong. The gateway keys may be
    // empty (the service then refuses the requests); every other key must
    // hold a value.
    bool load(const QString &path, QString *error);

    // The SerialPorts of the file at `path` as load() reads them, whatever
    // else the file holds; false with the reason when it cannot be read.
    static bool readSerialPorts(const QString &path, QStringList *ports, QString *reason);

    // The SerialPorts list from its text, as the program, set-up and the
    // ports tool all read it: device paths separated by commas, blanks around
    // each and empty entries dropped. A relative path would name a device by
    // whatever folder a tool was started in: false with the reason.
    static bool parseSerialPorts(const QString &text, QStringList *ports, QString *reason);

    // Why `path` cannot be read as an INI file of UTF-8 text; empty when it can.
    static QString unreadableReason(const QString &path);

    // The settings currently in force; set at start-up, read by the subsystems.
    static Config &current();
};
