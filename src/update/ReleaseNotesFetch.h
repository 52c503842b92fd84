#pragma once

#include "update/HttpSocket.h"

#include <QObject>

// Fetches the release notes page for the update window's view: https only,
// through the system's proxy, no redirect followed, at most kCap bytes. Any
// other address, a failure or a reply other than 2xx shows nothing.
class ReleaseNotesFetch : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCap = 1024 * 1024;

    explicit ReleaseNotesFetch(QObject *parent = nullptr);
    // Stops any earlier fetch; false when `url` is not fetched at all.
    bool load(const QString &url);
    void close() { socket->Close(); }

Q_SIGNALS:
    void loaded(const QString &html);

private:
    HttpSocket *socket;
};
