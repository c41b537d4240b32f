// The control identifiers and window names of the tool's windows. They are fixed, so that the
// tool's tests under Wine find each control of the running program by its identifier.
#pragma once

namespace configids {

// The main window's class and the hidden application window's title (which a second copy
// looks for); the scan window's class.
inline constexpr const wchar_t* kMainClass = L"QuorvelLabWebSrvCfg";
inline constexpr const wchar_t* kApplicationClass = L"QuorvelLabWebSrvCfgApp";
inline constexpr const wchar_t* kScanClass = L"QuorvelLabWebPortScan";
inline constexpr const wchar_t* kAboutClass = L"QuorvelLabWebAbout";
inline constexpr const wchar_t* kVersionsClass = L"QuorvelLabWebVersions";
inline constexpr const wchar_t* kAgreementClass = L"QuorvelLabWebAgreement";

// The system menu's About entry.
inline constexpr unsigned kSysAbout = 4096;

// Main window.
enum MainControl : int {
    GroupBox1 = 100,
    PageControl1,
    // Port tab
    GroupBox2 = 110,
    Label1,
    PortCaption,
    edtPort,
    Button1,
    btnVerify,
    btnPorts,
    PortIcon,
    // Security tab
    GroupBox3 = 130,
    UserCaption,
    UserEdit1,
    PasswordCaption,
    PWEdit1,
    ShowPPBox1,
    CountCaption,
    CountLabel1,
    SecurityIcon,
    // Server tab
    GroupBox4 = 150,
    ServiceCaption,
    Label6,
    StatusCaption,
    lblStatus,
    GroupBox5,
    NameCaption,
    ServerName,
    IpCaption,
    IP,
    OnlineCaption,
    Status,
    btnStartSingle,
    btnStopSingle,
    btnRefresh,
    ServiceIcon,
    ServerIcon,
    // Development tab (never shown)
    GroupBox6 = 180,
    DebugBox1,
    // Bottom row
    btnSave = 190,
    btnAbout,
    btnClose,
    btnHelp,
};

// Port scan window.
enum ScanControl : int {
    ScanGroup = 200,
    lbPorts,
    ScanningCaption,
    lblPort,
    ProgressBar1,
    btnScanPorts,
    btnScanClose,
    btnScanHelp,
};

// About, versions and agreement windows.
enum AboutControl : int {
    btnLegal = 300,
    btnMore,
    btnAboutOk,
    lblWebSite,
    VersionGroup = 320,
    VersionView1,
    btnVersionsOk,
    btnVersionsHelp,
    RichEdit1 = 340,
    btnPrint,
    btnAgreementOk,
};

} // namespace configids
