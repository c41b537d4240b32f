// The main window of the tool on Windows: its controls on the three visible tabs, the fields
// the settings fill, and the handlers that pass each click on to the tool's logic. The hidden
// application window titled with the application title owns it; a second copy of the program
// finds that one and asks it to bring the main window back.
#pragma once

#include "configtool/core/ConfigSettings.h"
#include "configtool/core/ServiceControl.h"
#include "configtool/win32/Ui.h"

#include <memory>
#include <string>
#include <windows.h>

class MainWindow {
public:
    MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the application window and the main window, loads the settings into it and shows
    // it; its first showing's checks follow from the message loop.
    void create(int showCommand);
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK applicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK mainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK pageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    void buildControls();
    HWND makePage();
    void buildPortTab(HWND page);
    void buildSecurityTab(HWND page);
    void buildServerTab(HWND page);
    void buildDevelopmentTab(HWND page);
    void paintHeader(HDC dc);
    void rescale(UINT dpi, const RECT& suggested);
    HWND item(int id) const;

    void showSettings(const ConfigSettings::Fields& fields);
    void FormShow();
    void selectTab(int index);
    void restoreWindow();
    void command(int id, int notification);

    void btnSaveClick();
    void ShowPPBox1Click();
    void Timer1Timer();
    void PWEdit1Change();
    void setPortText(const std::string& text);
    void applyPortBounds();
    void btnHelpClick();
    void btnVerifyClick();
    void btnPortsClick();
    void btnStartSingleClick();
    void btnStopSingleClick();
    void btnRefreshClick();

    ConfigSettings settings_;
    std::unique_ptr<ServiceControl> serviceControl_;
    HWND application_ = nullptr;
    HWND window_ = nullptr;
    HWND tabs_ = nullptr;
    HWND pages_[4] = {}; // Port, Security, Server, and the Development tab that is never shown
    ui::Scale scale_;
    RECT pageArea_ {};
    bool shown_ = false;
};

// The modal windows the main window opens.
void showPortScan(HWND owner);
void showAbout(HWND owner);
