#pragma once

#include <QMainWindow>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ServiceClient;
class ServiceConnection;

// The one working screen: the reference field, the Print button, the
// on-screen keyboard, the serial-port list and the status line. It holds the
// controls, their geometry and their wiring; what the controls do lives with
// the service client (the Print button and both connections), the opening and
// ReferenceInput.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 750;
    static constexpr int kDesignHeight = 450;

    // The open window, or a new one: built hidden, its list filled, its
    // opening run. The new window is the instance before the opening runs, so
    // the opening's own requests reach it and never build a second.
    static MainWindow *instance();
    // The open window, or null: for callers that must never build one.
    static MainWindow *openWindow();

    // The content area's height (450 designed, 150 for the desk): the
    // controls anchored at the bottom keep their distance from the bottom.
    void setContentHeight(int height);
    // The status line's text colour, 0xRRGGBB.
    void setStatusColour(quint32 rgb);

    // Controls, in creation order.
    QPushButton *PrintButton() const { return m_printButton; }
    QLineEdit *ReferenceField() const { return m_referenceField; }
    QComboBox *PopupMenu1() const { return m_popupMenu1; }
    QLabel *AppStatusLabel() const { return m_appStatusLabel; }
    QLabel *LabelSerialPort() const { return m_labelSerialPort; }
    QGroupBox *MainKeyboard() const { return m_mainKeyboard; }
    QPushButton *A_Button() const { return key("A_Button"); }
    QPushButton *B_Button() const { return key("B_Button"); }
    QPushButton *C_Button() const { return key("C_Button"); }
    QPushButton *F_Button() const { return key("F_Button"); }
    QPushButton *E_Button() const { return key("E_Button"); }
    QPushButton *D_Button() const { return key("D_Button"); }
    QPushButton *Del_Button() const { return key("Del_Button"); }
    QPushButton *G_Button() const { return key("G_Button"); }
    QPushButton *J_Button() const { return key("J_Button"); }
    QPushButton *I_Button() const { return key("I_Button"); }
    QPushButton *K_Button() const { return key("K_Button"); }
    QPushButton *L_Button() const { return key("L_Button"); }
    QPushButton *M_Button() const { return key("M_Button"); }
    QPushButton *N_Button() const { return key("N_Button"); }
    QPushButton *O_Button() const { return key("O_Button"); }
    QPushButton *P_Button() const { return key("P_Button"); }
    QPushButton *Q_Button() const { return key("Q_Button"); }
    QPushButton *R_Button() const { return key("R_Button"); }
    QPushButton *S_Button() const { return key("S_Button"); }
    QPushButton *T_Button() const { return key("T_Button"); }
    QPushButton *U_Button() const { return key("U_Button"); }
    QPushButton *V_Button() const { return key("V_Button"); }
    QPushButton *W_Button() const { return key("W_Button"); }
    QPushButton *Y_Button() const { return key("Y_Button"); }
    QPushButton *Z_Button() const { return key("Z_Button"); }
    QPushButton *X_Button() const { return key("X_Button"); }
    QPushButton *H_Button() const { return key("H_Button"); }
    QPushButton *N3_button() const { return key("N3_button"); }
    QPushButton *N8_Button() const { return key("N8_Button"); }
    QPushButton *N9_Button() const { return key("N9_Button"); }
    QPushButton *N0_Button() const { return key("N0_Button"); }
    QPushButton *N1_button() const { return key("N1_button"); }
    QPushButton *N4_button() const { return key("N4_button"); }
    QPushButton *N5_button() const { return key("N5_button"); }
    QPushButton *N7_Button() const { return key("N7_Button"); }
    QPushButton *N2_button() const { return key("N2_button"); }
    QPushButton *N6_Button() const { return key("N6_Button"); }
    // The ticketing service's two connections; they live as long as the window.
    ServiceConnection *MainWindowReportSocket() const;
    ServiceConnection *MainWindowFetchSocket() const;

    // Handlers of the field and the keys.
    void ReferenceField_TextChange();
    void PopupMenu1_Open();
    void A_Button_Action() { appendCaptionOf(A_Button()); }
    void B_Button_Action() { appendCaptionOf(B_Button()); }
    void C_Button_Action() { appendCaptionOf(C_Button()); }
    void F_Button_Action() { appendCaptionOf(F_Button()); }
    void E_Button_Action() { appendCaptionOf(E_Button()); }
    void D_Button_Action() { appendCaptionOf(D_Button()); }
    void Del_Button_Action();
    void G_Button_Action() { appendCaptionOf(G_Button()); }
    void J_Button_Action() { appendCaptionOf(J_Button()); }
    void I_Button_Action() { appendCaptionOf(I_Button()); }
    void K_Button_Action() { appendCaptionOf(K_Button()); }
    void L_Button_Action() { appendCaptionOf(L_Button()); }
    void M_Button_Action() { appendCaptionOf(M_Button()); }
    void N_Button_Action() { appendCaptionOf(N_Button()); }
    void O_Button_Action() { appendCaptionOf(O_Button()); }
    void P_Button_Action() { appendCaptionOf(P_Button()); }
    void Q_Button_Action() { appendCaptionOf(Q_Button()); }
    void R_Button_Action() { appendCaptionOf(R_Button()); }
    void S_Button_Action() { appendCaptionOf(S_Button()); }
    void T_Button_Action() { appendCaptionOf(T_Button()); }
    void U_Button_Action() { appendCaptionOf(U_Button()); }
    void V_Button_Action() { appendCaptionOf(V_Button()); }
    void W_Button_Action() { appendCaptionOf(W_Button()); }
    void Y_Button_Action() { appendCaptionOf(Y_Button()); }
    void Z_Button_Action() { appendCaptionOf(Z_Button()); }
    void X_Button_Action() { appendCaptionOf(X_Button()); }
    void H_Button_Action() { appendCaptionOf(H_Button()); }
    void N3_button_Action() { appendCaptionOf(N3_button()); }
    void N8_Button_Action() { appendCaptionOf(N8_Button()); }
    void N9_Button_Action() { appendCaptionOf(N9_Button()); }
    void N0_Button_Action() { appendCaptionOf(N0_Button()); }
    void N1_button_Action() { appendCaptionOf(N1_button()); }
    void N4_button_Action() { appendCaptionOf(N4_button()); }
    void N5_button_Action() { appendCaptionOf(N5_button()); }
    void N7_Button_Action() { appendCaptionOf(N7_Button()); }
    void N2_button_Action() { appendCaptionOf(N2_button()); }
    void N6_Button_Action() { appendCaptionOf(N6_Button()); }

    // The menu bar's items, found by name in the window's own bar.
    QAction *HelpMenu() const { return menuItem("HelpMenu"); }
    QAction *HelpAbout() const { return menuItem("HelpAbout"); }
    QAction *HelpCheckForUpdates() const { return menuItem("HelpCheckForUpdates"); }
    QAction *HelpPrintHistory() const { return menuItem("HelpPrintHistory"); }
    QAction *EditMenu() const { return menuItem("EditMenu"); }
    QAction *EditSelectAll() const { return menuItem("EditSelectAll"); }
    QAction *UntitledMenu0() const { return menuItem("UntitledMenu0"); }
    QAction *EditClear() const { return menuItem("EditClear"); }
    QAction *EditPaste() const { return menuItem("EditPaste"); }
    QAction *EditCopy() const { return menuItem("EditCopy"); }
    QAction *EditCut() const { return menuItem("EditCut"); }
    QAction *UntitledMenu1() const { return menuItem("UntitledMenu1"); }
    QAction *EditUndo() const { return menuItem("EditUndo"); }
    QAction *FileMenu() const { return menuItem("FileMenu"); }
    QAction *FileQuit() const { return menuItem("FileQuit"); }
    QAction *FileOptions() const { return menuItem("FileOptions"); }

    // The window's open event: the opening of the print run.
    void Event_Open();

protected:
    void showEvent(QShowEvent *event) override;

private:
    MainWindow();
    void CreateControls();
    void Layout();
    void createKeys();
    void chainFocus();
    QPushButton *key(const char *name) const;
    QAction *menuItem(const char *name) const;
    void appendCaptionOf(const QPushButton *key);
    void centreOnPrimaryScreen();
    void listPortsWhenIdle();
    QStringList listedPorts();

    QPushButton *m_printButton = nullptr;
    QLineEdit *m_referenceField = nullptr;
    QComboBox *m_popupMenu1 = nullptr;
    QLabel *m_appStatusLabel = nullptr;
    QLabel *m_labelSerialPort = nullptr;
    QGroupBox *m_mainKeyboard = nullptr;
    ServiceClient *m_serviceClient = nullptr;
    bool m_placed = false;
    bool m_portsListed = false;
    QMetaObject::Connection m_portsWhenIdle;
};
