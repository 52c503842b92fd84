#pragma once

#include "update/HttpSocket.h"

// The feed request's socket: follows up to four redirects of one check and
// hands the final body to the feed reader.
class UpdateHTTPSocket : public HttpSocket {
    Q_OBJECT
public:
    explicit UpdateHTTPSocket(QObject *parent = nullptr);
    qint64 RedirectCount = 0;

private:
    void onPageReceived(const QString &url, int status, const InternetHeaders &headers,
                        const QByteArray &body);
    void onError(int code);
};
