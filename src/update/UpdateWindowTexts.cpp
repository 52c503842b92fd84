/*
 * Returns each of the update window's texts by calling Localised::text with the context
 * "UpdateWindow", a key equal to the function's own name, and the English wording as the third
 * argument. Nothing is cached here, so every call looks the text up again.
 */
#include "update/UpdateWindowTexts.h"

#include "platform/Localised.h"

namespace UpdateWindowTexts {

using namespace Qt::Literals::StringLiterals;

QString kUpdateWindowTitle()
{
    return Localised::text("UpdateWindow", "kUpdateWindowTitle", u"Software Update"_s);
}

QString kNewUpdateAvailable()
{
    // The bare % is not a QString::arg marker, because arg only fills %1 to %99. It has to be
    // filled by replacing the text itself, as UpdaterEngine::fillFirst does with the first
    // occurrence.
    return Localised::text("UpdateWindow", "kNewUpdateAvailable", u"A new version of % is available!"_s);
}

QString kXIsAvailable()
{
    return Localised::text("UpdateWindow", "kXIsAvailable",
                           u"%1 %2 is now available\u2014you have %3. Would you like to download it now?"_s);
}

QString kReleaseNotesLabel()
{
    return Localised::text("UpdateWindow", "kReleaseNotesLabel", u"Release notes:"_s);
}

QString kInstallUpdate()
{
    return Localised::text("UpdateWindow", "kInstallUpdate", u"Install Update"_s);
}

QString kRemindMeLater()
{
    return Localised::text("UpdateWindow", "kRemindMeLater", u"Remind Me Later"_s);
}

QString kSkipThisVersion()
{
    return Localised::text("UpdateWindow", "kSkipThisVersion", u"Skip This Version"_s);
}

QString kCancel()
{
    return Localised::text("UpdateWindow", "kCancel", u"Cancel"_s);
}

QString kDownloadingDots()
{
    return Localised::text("UpdateWindow", "kDownloadingDots", u"Downloading..."_s);
}

QString kNetworkError()
{
    return Localised::text("UpdateWindow", "kNetworkError", u"Download failed with a network error: %"_s);
}

QString kFailedToDownloadFile()
{
    return Localised::text("UpdateWindow", "kFailedToDownloadFile",
                           u"Failed to download file. We got less bytes than we should."_s);
}

QString kFailedToDownloadFile2()
{
    return Localised::text("UpdateWindow", "kFailedToDownloadFile2",
                           u"Failed to download file. The file does not match the checksum."_s);
}

QString kFailedToWriteUpdater()
{
    return Localised::text("UpdateWindow", "kFailedToWriteUpdater",
                           u"Failed to write the updater to disc. No update was installed. "_s);
}

QString kFailedToLaunchUpdater()
{
    return Localised::text("UpdateWindow", "kFailedToLaunchUpdater",
                           u"Failed to launch the updater. Error %"_s);
}

} // namespace UpdateWindowTexts
