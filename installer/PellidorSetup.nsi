; The Windows installer of the lab web server: the server, the console settings program, the
; configuration tool (with its Start menu shortcut), the help pages, the agreement and the
; licence of the font compiled into the pages under Program Files; the service registered by
; the server's own INSTALL and started. The uninstaller stops the service, removes it with
; UNINSTALL and deletes what the installer wrote and the files the programs write beside
; themselves. The server's history in ProgramData\pellidor stays, as a
; reinstallation takes it up again.
; makensis -DSOURCE_DIR=... -DPROGRAM_DIR=... -DVERSION=... -DOUTFILE=... -DFONT_LICENCE=...
;          PellidorSetup.nsi

Unicode true
Target amd64-unicode
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

!define SERVICE "Caldorin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelLabWeb"
!define MENU_FOLDER "$SMPROGRAMS\Quorvel Lab Web"

Name "Quorvel Lab Web - Kinetra Edition"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorvel\Lab Web"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quorvel Lab Web"
VIAddVersionKey "FileDescription" "Quorvel Lab Web - Kinetra Edition setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Quorvel"
VIAddVersionKey "LegalCopyright" "Quorvel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Waits up to 15 s for the service to report the state given on the stack (RUNNING, STOPPED);
; leaves 0 on the stack when it did, 1 otherwise.
!macro WaitForStateFunction un
Function ${un}WaitForState
  Exch $4
  Push $1
  Push $2
  Push $3
  StrCpy $1 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $2
    !if "${un}" == "un."
      ${UnStrStr} $3 $2 $4
    !else
      ${StrStr} $3 $2 $4
    !endif
    ${If} $3 != ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    StrCpy $0 1
    IntOp $1 $1 + 1
    ${If} $1 > 30
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  StrCpy $4 $0
  Exch $4
FunctionEnd
!macroend
!insertmacro WaitForStateFunction ""
!insertmacro WaitForStateFunction "un."

Section "Server"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\Pellidor.exe"
  File "${PROGRAM_DIR}\PellidorSettings.exe"
  File "${PROGRAM_DIR}\PellidorConfig.exe"
  File "${SOURCE_DIR}\resources\EULA.DOC"
  File "/oname=LiberationSans-LICENSE.txt" "${FONT_LICENCE}"
  SetOutPath "$INSTDIR\help"
  File "${SOURCE_DIR}\resources\help\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; The configuration tool for every user of the machine.
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\Quorvel Lab Web Configuration.lnk" "$INSTDIR\PellidorConfig.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorvel Lab Web - Kinetra Edition"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quorvel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The program's own registration, silent on success; a failure shows its own message.
  DetailPrint "Registering the service ${SERVICE}"
  ExecWait '"$INSTDIR\Pellidor.exe" -INSTALL -SILENT' $0
  ${If} $0 != 0
    SetErrorLevel 2
    Abort "The service ${SERVICE} could not be registered."
  ${EndIf}
  DetailPrint "Starting the service ${SERVICE}"
  nsExec::Exec '"$SYSDIR\sc.exe" start ${SERVICE}'
  Pop $0
  Push "RUNNING"
  Call WaitForState
  Pop $0
  ${If} $0 != 0
    DetailPrint "The service did not report running; see the Application event log."
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  DetailPrint "Stopping the service ${SERVICE}"
  nsExec::Exec '"$SYSDIR\sc.exe" stop ${SERVICE}'
  Pop $0
  Push "STOPPED"
  Call un.WaitForState
  Pop $0
  ExecWait '"$INSTDIR\Pellidor.exe" -UNINSTALL -SILENT' $0

  Delete "$INSTDIR\Pellidor.exe"
  Delete "$INSTDIR\PellidorSettings.exe"
  Delete "$INSTDIR\PellidorConfig.exe"
  Delete "${MENU_FOLDER}\Quorvel Lab Web Configuration.lnk"
  RMDir "${MENU_FOLDER}"
  Delete "$INSTDIR\EULA.DOC"
  Delete "$INSTDIR\LiberationSans-LICENSE.txt"
  ; What the server writes beside itself.
  Delete "$INSTDIR\WebException.txt"
  Delete "$INSTDIR\Pellidor.err"
  ; What the configuration tool writes beside itself.
  Delete "$INSTDIR\WebConfigException.txt"
  RMDir /r "$INSTDIR\help"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\Quorvel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
