; kv17's Windows installer (NSIS 3). Built on Linux from a stage folder that
; holds the install folder's whole tree (kv17.exe, quarn.dll, the Qt and
; MinGW-w64 DLLs, platforms\, styles\, licenses\, sdk\, README.txt):
;
;   makensis -V2 -DVERSION=1.0.0 -DSTAGE=/abs/path/to/stage \
;     -DOUTFILE=/abs/path/kv17-1.0.0-setup.exe packaging/windows/kv17.nsi
;
;
; makensis works in this script's folder: STAGE and OUTFILE are absolute,
; and the script's own files (kv17.ico, uninstall-list.sh) are named from here.
;
; It installs for all users into Program Files\kv17 (64-bit), with a Start
; menu shortcut and an entry in Apps & features. /S installs without a window,
; /D=C:\Some\Folder (last on the command line) installs elsewhere; the
; uninstaller takes /S as well.
;
; The user's own files are never touched, by the installer or by the
; uninstaller: the settings in %APPDATA%\kv17\kv17.conf, the port mapping in
; %APPDATA%\quarn\ports.conf and the recordings in Documents. Nothing below
; names those folders, so an upgrade and an uninstall keep them.

Unicode true
; Debian's wine64 runs only 64-bit installers, and kv17 is 64-bit anyway.
Target amd64-unicode

!ifndef VERSION | STAGE | OUTFILE
  !error "define VERSION, STAGE and OUTFILE: makensis -DVERSION=1.0.0 -DSTAGE=... -DOUTFILE=... kv17.nsi"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinVer.nsh

!define PRODUCT "kv17"
!define PUBLISHER "the kv17 developers"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kv17"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An earlier install's folder is the default (the 64-bit installer reads the
; 64-bit registry); /D still wins.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The installer's own Properties page. VIProductVersion wants four numbers.
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the kv17 developers"

!define MUI_ICON "kv17.ico"
!define MUI_UNICON "kv17.ico"
!define MUI_ABORTWARNING

; MIT needs no "I agree": the page shows the licence and goes on.
!define MUI_LICENSEPAGE_TEXT_TOP "kv17 is free software under the MIT licence:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The Qt and MinGW-w64 libraries that come with it are under their own licences; see the licenses folder once installed."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/licenses/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; What the uninstaller deletes: the stage's files and folders, listed while
; this script is compiled, so that it is exactly what File /r installs.
!tempfile UNINSTALL_LIST
!system './uninstall-list.sh "${STAGE}" > "${UNINSTALL_LIST}"' = 0

; A running kv17.exe cannot be replaced or deleted: Windows refuses to open a
; running program's file for writing. Asks to close it (Cancel, and /S, give
; up with the files as they were).
!macro REFUSE_WHILE_RUNNING
  ${If} ${FileExists} "$INSTDIR\kv17.exe"
    retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\kv17.exe" a
    ${If} ${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "kv17 is running. Close it, then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      DetailPrint "kv17 is running: nothing was changed."
      SetErrorLevel 3
      Abort "kv17 is running."
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

!macro REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "Installing kv17 for all users needs an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  ; Qt 6 runs on Windows 10 and later.
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "kv17 needs Windows 10 or later." /SD IDOK
    SetErrorLevel 1150 ; ERROR_OLD_WIN_VERSION
    Quit
  ${EndIf}
  !insertmacro REQUIRE_ADMIN
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "kv17" SecMain
  SectionIn RO
  SetShellVarContext all
  SetRegView 64
  !insertmacro REFUSE_WHILE_RUNNING

  ; Over an earlier install in the same folder, its own uninstaller takes
  ; its files away first (in place, waiting for it), so that files a newer
  ; version no longer has do not stay behind, and this uninstaller's list
  ; is again all there is. The user's files stay, as with any uninstall.
  ReadRegStr $1 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
    DetailPrint "Removing the earlier install's files"
    ExecWait '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut starts kv17 in the install folder, with its own icon.
  CreateShortcut "$SMPROGRAMS\kv17.lnk" "$INSTDIR\kv17.exe" "" "$INSTDIR\kv17.exe" 0 \
    SW_SHOWNORMAL "" "kv17 input monitor"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\kv17.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINST_KEY}" "URLInfoAbout" "https://github.com/kv17/kv17"
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ; In KB, as Apps & features expects, of what is in the folder now.
  ${GetSize} "$INSTDIR" "/S=0K /G=1" $2 $3 $4
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $2
SectionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMIN
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  !insertmacro REFUSE_WHILE_RUNNING

  Delete "$SMPROGRAMS\kv17.lnk"
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Not /r: anything in the folder that the installer did not put there
  ; stays, and so does the folder then.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd

!delfile "${UNINSTALL_LIST}"
