#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

// The one TLS set-up of every HTTPS client of the program (ticketing service,
// coupon reset, update feed, release notes, installer): the system's CAs plus
// the installation's CACertificates file, and the peer always verified.
namespace ServiceTls {

// No value, with `error` set to a sentence naming the file, when the
// configured CACertificates file cannot be read or holds no certificate.
std::optional<QSslConfiguration> configuration(QString *error);

} // namespace ServiceTls
