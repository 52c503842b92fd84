#pragma once

#include <QString>

// Every modal message box of the program goes through here, so that tests can
// record what the user would have been shown and script the answers.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void showMessage(const QString &text) = 0;
    virtual bool askYesNo(const QString &text) = 0;

    static Notifier &instance();
    // Installs the notifier to use from now on; nullptr restores the default,
    // which writes the text to standard error and answers No.
    static void install(Notifier *notifier);
};
