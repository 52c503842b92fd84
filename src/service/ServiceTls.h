#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

// The one TLS set-up of every HTTPS client of the program (ticketing service,
// coupon reset, update feed, release notes, installer): the system's CAs plus
// the installation's CACertificates file, and the peer always verified.
//
// Reading the system's authorities costs more than a request, so the set-up
// is made when a request first asks for it and then shared by the requests of
// the whole process. The CACertificates file is read at every request, as
// before: an unreadable or empty file fails that request, and a file whose
// bytes changed makes the set-up again.
namespace ServiceTls {

// No value, with `error` set to a sentence naming the file, when the
// configured CACertificates file cannot be read or holds no certificate.
std::optional<QSslConfiguration> configuration(QString *error);

// Tells a client that keeps connections (and the TLS sessions they resumed)
// when the set-up was made again since its last request: the connections it
// keeps were verified against the old trust and must go before the next one.
class TrustWatch {
public:
    // Call after configuration() gave a set-up for a request: whether that
    // set-up differs from the one of this client's previous request.
    bool changed();

private:
    quint64 seen = 0;
};

// The system's certificate authorities, each once, read on first use.
QList<QSslCertificate> systemAuthorities();

// Drops what is kept. Qt's TLS objects must go before the application
// object does: destroyed after it, they complain on the way out.
void release();

} // namespace ServiceTls
