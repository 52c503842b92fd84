// The update feed: any body of the feed reply through the feed reader, as a
// check the user asked for, with the program at 5.0.0.
//
// Beyond the sanitizers it checks that the check ends one way only: at most
// one update offered, and then one newer than the running version, remembered
// as the version offered last and with no message; otherwise exactly one
// message (the current version, or no update found).
#include "FuzzKit.h"

#include "support/UpdateSupport.h"
#include "update/FeedReader.h"
#include "update/UpdaterEngine.h"

namespace {

MemoryPreferenceStore *preferences = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzKit::start();
    FuzzKit::app().ShortVersion = QStringLiteral("5.0.0");
    preferences = new MemoryPreferenceStore;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzKit::clearRecords();
    preferences->values.clear();
    preferences->writes.clear();
    UpdaterEngine::reset();
    UpdaterEngine::state().appname = QStringLiteral("Bramholt");
    UpdaterEngine::state().Manually = true;

    UpdaterEngine::GotXML(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    const qsizetype offers = FuzzKit::ui().offers.size();
    const QStringList &messages = FuzzKit::notifier().messages;
    FuzzKit::check(offers <= 1, "more than one update offered", QString::number(offers));
    if (offers == 1) {
        FuzzKit::check(messages.isEmpty(), "an offer with a message", messages.join(u'\n'));
        const QString remembered = UpdaterEngine::LastUpdateVersion();
        FuzzKit::check(UpdaterEngine::VersionIsNewer(QStringLiteral("5.0.0"), remembered),
                       "the offered version is not newer than the running one", remembered);
    } else {
        FuzzKit::check(messages.size() == 1, "a check without an offer did not say how it ended",
                       messages.join(u'\n'));
    }
    return 0;
}
