#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The installation step: writes Bramholt.conf, creates the encrypted database
// with its schema when it is missing, and sets the Params rows the program
// reads at start-up. Running it again with the same options changes nothing.
struct SetupOptions {
    QString folder;
    std::optional<QString> databaseKey;
    std::optional<QString> apiKey;
    std::optional<QString> mode; // "DESKTOP" or "KIOSK"
    std::optional<QString> serialPort;
    std::optional<QString> quorvaneURL;
    std::optional<QString> quorvaneURLDev;
    std::optional<QString> liveGatewayKey;
    std::optional<QString> testGatewayKey;
    std::optional<QString> updateFeedURL;
    std::optional<QStringList> serialPorts;
    std::optional<QString> caCertificates;
};

// Parses the command line (without the program name). Returns false with a
// one-line reason in `error`; `help` is set for --help.
bool parseSetupArguments(const QStringList &arguments, const QString &defaultFolder, SetupOptions *options,
                         bool *help, QString *error);
QString setupUsage();
// Carries out the set-up; false with a one-line reason. `notes` gets what
// the installer should know, such as a gateway key still empty.
bool runSetup(const SetupOptions &options, QString *error, QStringList *notes = nullptr);
// Bramholt reads Bramholt.conf and its database only in the folder that
// holds the program itself: a warning naming `folder` when Bramholt would
// not read a set-up there; empty when it would.
QString programFolderWarning(const QString &folder);
