#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QUrl;
class ServiceConnection;

// The options window's coupon reset: a print report of type "ALL" for one
// booking, always to the test service, and the service's answer shown to the
// operator. One request at a time; the window disables its button while
// `finished` is outstanding. Deleting the reset aborts a request still out:
// no message follows, and nothing is left to answer it.
class CouponReset : public QObject {
    Q_OBJECT
public:
    explicit CouponReset(QObject *parent = nullptr);

    // Whether the options window shows the reset: only while the program talks
    // to the test service. Tests override the build switch here.
    static bool offered();
    static void overrideOfferedForTests(std::optional<bool> offered);

    // Refuses a reference that is not ten characters once trimmed, with the
    // message shown, and returns false; otherwise sends the report and returns
    // true, and `finished` follows the answer's message.
    bool start(const QString &referenceText);

    // The connection the report goes out on ("OptionsWindowSocket").
    ServiceConnection *connection() const { return socket; }

Q_SIGNALS:
    // The answer's message has been shown.
    void finished();

private:
    void OptionsWindowSocket_PageReceived(ServiceConnection *connection, const QUrl &url, int status,
                                          const QByteArray &body, qint64 jobId);
    void OptionsWindowSocket_Error(ServiceConnection *connection, const QString &reason, qint64 jobId);
    void showThenFinish(const QString &message);

    ServiceConnection *socket;
};
