; The Windows installer of TORVEX, built on Linux by scripts/package-windows with Debian's
; NSIS (makensis -INPUTCHARSET UTF8). STAGE is the folder of the programs and their DLLs,
; VERSION the program's version, OUT the installer's file name.
; 64-bit, as the programs are (and so that Wine without its 32-bit part runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "MUI2.nsh"

Name "TORVEX サンプリングプログラム"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\TORVEX"
InstallDirRegKey HKLM "Software\TORVEX" "InstallDir"
BrandingText "TORVEX ${VERSION}"

!define MUI_ICON "${STAGE}\torvex.ico"
!define MUI_UNICON "${STAGE}\torvex.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TORVEX"

Section "TORVEX"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\TORVEX サンプリングプログラム.lnk" "$INSTDIR\torvex.exe" "" \
        "$INSTDIR\torvex.ico" 0
    WriteRegStr HKLM "Software\TORVEX" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TORVEX サンプリングプログラム"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\torvex.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\TORVEX サンプリングプログラム.lnk"
    RMDir /r "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\TORVEX"
SectionEnd
