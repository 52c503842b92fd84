/*
 * The default store reads NetworkConfiguration.json from the program folder into a variant map
 * each time open() is called. value() reads top-level keys, and pathValue() walks slash-separated
 * paths through nested objects. Until a successful open(), or after a failed one, both lookups
 * return null variants. install() swaps in another store, and null restores this one.
 */
#include "platform/NetworkConfigStore.h"

#include "platform/AppFolder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The configuration file is the installation's own; it is small, so a larger
// file is refused rather than read.
constexpr qint64 kMaxFileSize = 1024 * 1024;

class JsonNetworkConfigStore final : public NetworkConfigStore {
public:
    // The argument is ignored; the file name is fixed and resolved through AppFolder.
    bool open(const QString &) override
    {
        // Cleared first so a failed reopen does not leave the previous file's values in place.
        root.clear();
        QFile file(AppFolder::filePath(QStringLiteral("NetworkConfiguration.json")));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
            return false;
        const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxFileSize));
        // Invalid JSON and a top-level array are both refused.
        if (!document.isObject())
            return false;
        root = document.object().toVariantMap();
        return true;
    }
    QVariant value(const QString &key) const override { return root.value(key); }
    QVariant pathValue(const QString &path) const override { return mapAtPath(root, path); }

private:
    QVariantMap root;
};

JsonNetworkConfigStore jsonStore;
NetworkConfigStore *current = &jsonStore;

} // namespace

NetworkConfigStore &NetworkConfigStore::instance()
{
    return *current;
}

void NetworkConfigStore::install(NetworkConfigStore *store)
{
    current = store ? store : &jsonStore;
}

QVariant NetworkConfigStore::mapAtPath(const QVariantMap &root, const QString &path)
{
    // Only paths starting with '/' are accepted, so "proxy/http" gives a null variant.
    if (!path.startsWith(u'/'))
        return {};
    QVariant at = root;
    // "/proxy/http" gives root["proxy"]["http"]. Empty parts are skipped, so "//proxy" equals
    // "/proxy" and "/" returns the root itself.
    for (const QString &key : path.split(u'/', Qt::SkipEmptyParts)) {
        if (at.typeId() != QMetaType::QVariantMap)
            return {};
        at = at.toMap().value(key);
    }
    // Only an object is returned, so a path that ends at a string or number gives a null variant.
    return at.typeId() == QMetaType::QVariantMap ? at : QVariant();
}
