/*
 * Keeps the process-wide host resolver. The default one wraps QHostInfo's blocking look-up;
 * install() swaps in another, and null restores the default.
 */
#include "platform/HostResolver.h"

#include <QHostInfo>

namespace {

class SystemHostResolver final : public HostResolver {
public:
    QString resolve(const QString &host) override
    {
        const QHostInfo info = QHostInfo::fromName(host);
        // A look-up error and an empty address list both give "", otherwise the first address as
        // QHostInfo orders them.
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return {};
        return info.addresses().constFirst().toString();
    }
};

SystemHostResolver systemResolver;
HostResolver *current = &systemResolver;

} // namespace

HostResolver &HostResolver::instance()
{
    return *current;
}

void HostResolver::install(HostResolver *resolver)
{
    current = resolver ? resolver : &systemResolver;
}
