#pragma once

#include <QString>

// Name look-up of a host. Production asks the system's resolver and blocks
// until it answers; tests install a table.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The host's first address as text, or "" when the name does not resolve.
    virtual QString resolve(const QString &host) = 0;

    static HostResolver &instance();
    static void install(HostResolver *resolver); // nullptr restores the system's
};
