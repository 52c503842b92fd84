#pragma once

#include <QWidget>

class CouponReset;
class QGroupBox;
class QLineEdit;
class QPushButton;
class ServiceConnection;

// The operator's maintenance panel: printer commands, the test ticket, the
// debugging and software-mode switches and the coupon reset. Each handler
// makes its one call; every message comes from what it calls.
class OptionsWindow : public QWidget {
    Q_OBJECT
public:
    // The open window, or a new one, opened and shown.
    static OptionsWindow *instance();

    // The controls, in creation order, each found by its name.
    QGroupBox *GroupBoxPrinterCommands() const;
    QPushButton *KeepButton() const;
    QPushButton *DarkenButton() const;
    QPushButton *LightenButton() const;
    QPushButton *SoftResetButton() const;
    QPushButton *ErasePectabsButtons() const;
    QPushButton *IssueButton() const;
    QPushButton *EnquiryButton() const;
    QPushButton *StatusButton() const;
    QPushButton *CleanButton() const;
    QPushButton *AlignUpButton() const;
    QPushButton *AlignDownButton() const;
    QPushButton *PushButtonReset() const;
    QGroupBox *GroupBoxTestDebug() const;
    QPushButton *PrintTestTicketButton() const;
    QPushButton *PushButtonDebugToggle() const;
    QGroupBox *GroupBoxResetCoupons() const;
    QLineEdit *ReferenceTextField() const;
    QPushButton *ResetCoupons() const;
    ServiceConnection *OptionsWindowSocket() const;
    QGroupBox *GroupBoxSoftwareMode() const;
    QPushButton *PushButtonMode() const;

    void KeepButton_Action();
    void DarkenButton_Action();
    void LightenButton_Action();
    void SoftResetButton_Action();
    void ErasePectabsButtons_Action();
    void IssueButton_Action();
    void EnquiryButton_Action();
    void StatusButton_Action();
    void CleanButton_Action();
    void AlignUpButton_Action();
    void AlignDownButton_Action();
    void PushButtonReset_Action();
    void PrintTestTicketButton_Action();
    void PushButtonDebugToggle_Action();
    void ResetCoupons_Action();
    void PushButtonMode_Action();
    void Event_Open();

private:
    OptionsWindow();
    void createControls(QWidget *content);
    template <typename T> T *control(const char *name) const;

    // Owns the connection that stands for the window's socket.
    CouponReset *couponReset = nullptr;
};
