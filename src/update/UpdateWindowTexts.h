#pragma once

#include <QString>

// The update window's fourteen texts, under the keys "UpdateWindow.k...".
// The download behind the window uses them too.
namespace UpdateWindowTexts {

QString kUpdateWindowTitle();
QString kNewUpdateAvailable();
QString kXIsAvailable();
QString kReleaseNotesLabel();
QString kInstallUpdate();
QString kRemindMeLater();
QString kSkipThisVersion();
QString kCancel();
QString kDownloadingDots();
QString kNetworkError();
QString kFailedToDownloadFile();
QString kFailedToDownloadFile2();
QString kFailedToWriteUpdater();
QString kFailedToLaunchUpdater();

} // namespace UpdateWindowTexts
