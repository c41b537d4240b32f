// The configuration tool's main window: the web server's port, user name and password (and
// the hidden debug flag) loaded from the shared database, edited, and saved back; the Server
// tab's service state and machine information; help and About.
//
// What loading, the first showing and saving decide is in ConfigSettings; the window gives
// it the fields and acts on its answers. The controls are built in ConfigWindowLayout.cpp,
// the handlers of the Port tab's check buttons live in PortTab.cpp and those of the Server
// tab in ServerTab.cpp, so each tab's features can grow without this file.
#pragma once

#include "configtool/core/ConfigSettings.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class PortEdit;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class ServiceControl;
class WizardHeader;

class ConfigWindow : public QWidget {
    Q_OBJECT
public:
    // Runs the whole creation sequence: the exception log, the settings load and the filling
    // of the fields. It always completes; failures are shown in message boxes.
    explicit ConfigWindow(QWidget* parent = nullptr);
    ~ConfigWindow() override;

    // How the window ends the program (by default: the event loop is asked to stop). Tests
    // replace it to see the request.
    void setQuitHandler(std::function<void()> quit);
    // Replaces the service control of the Server tab (tests answer for the service manager).
    void setServiceControl(std::unique_ptr<ServiceControl> control);

    const store::ServerSettings& settings() const { return settings_.settings(); }
    bool settingsLoadFailed() const { return settings_.loadFailed(); }

    // The main window, set at the start of its creation; other windows of the tool reach it
    // here. Null when there is none.
    static ConfigWindow* current() { return current_; }
    // The help topic of the active tab.
    int activeHelpTopic() const;

public slots:
    // A later copy of the tool asked for this window.
    void restoreWindow();

    void btnSaveClick();
    void btnCloseClick();
    void btnHelpClick();
    void btnAboutClick();
    void Button1Click();
    void ShowPPBox1Click();
    void Timer1Timer();
    void PWEdit1Change();
    // Port tab (PortTab.cpp).
    void btnVerifyClick();
    void btnPortsClick();
    // Server tab (ServerTab.cpp).
    void btnStartSingleClick();
    void btnStopSingleClick();
    void btnRefreshClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    QWidget* buildPortTab();
    QWidget* buildSecurityTab();
    QWidget* buildServerTab();
    QWidget* buildDevelopmentTab();
    void activateExceptionLog();
    void showSettings(const ConfigSettings::Fields& fields);
    void FormShow();
    void FormClose();
    void endApplication();

    // Controls, named as on the form.
    WizardHeader* JvgWizardHeader1 = nullptr;
    QLabel* Image1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabGeneral = nullptr;
    QWidget* TabSecurity = nullptr;
    QWidget* TabControl = nullptr;
    QWidget* TabDev = nullptr;
    PortEdit* edtPort = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btnVerify = nullptr;
    QPushButton* btnPorts = nullptr;
    QLineEdit* UserEdit1 = nullptr;
    QLineEdit* PWEdit1 = nullptr;
    QCheckBox* ShowPPBox1 = nullptr;
    QLabel* CountLabel1 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* ServerName = nullptr;
    QLabel* IP = nullptr;
    QLabel* Status = nullptr;
    QPushButton* btnStartSingle = nullptr;
    QPushButton* btnStopSingle = nullptr;
    QPushButton* btnRefresh = nullptr;
    QCheckBox* DebugBox1 = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnAbout = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnHelp = nullptr;
    QTimer* Timer1 = nullptr;

    ConfigSettings settings_;
    bool shown_ = false; // the first showing's checks ran
    std::unique_ptr<ServiceControl> serviceControl_;
    std::function<void()> quit_;

    static ConfigWindow* current_;
};
