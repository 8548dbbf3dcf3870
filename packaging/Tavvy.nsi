; Tavvy's Windows installer (NSIS 3, 64-bit Unicode).
;
; Built by scripts/package:
;   makensis -DVERSION=<x.y.z> -DPAYLOAD=<dir> -DFILELIST=<nsh> -DICON=<ico> -DOUTFILE=<exe> Tavvy.nsi
; PAYLOAD holds what the portable zip holds (Tavvy.exe, Ondrix.dll, Masks\, README.txt,
; LICENSE.txt, THIRD_PARTY_NOTICES.txt); FILELIST defines the macros InstallPayload and
; RemovePayload that install and remove exactly those files.
;
; Per-user install by default, into %LOCALAPPDATA%\Programs\Tavvy, no administrator rights needed.
; /AllUsers installs for every user of the machine into Program Files (administrators only);
; /CurrentUser forces the default. /S installs silently, /D=<dir> picks the folder.
;
; Tavvy writes its files (Bitmap.bmp while a command runs, Tavvy.png from "Capture") into its
; working folder, so the Start-menu shortcut starts it in the user's Pictures folder, never in
; the install folder. The uninstaller removes what was installed and nothing the user made.

; A 64-bit installer for a 64-bit program: it runs where Tavvy runs, Program Files and the registry
; are the native 64-bit ones, and Wine without 32-bit support runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef PAYLOAD | FILELIST | OUTFILE | ICON
  !error "PAYLOAD, FILELIST, OUTFILE and ICON must be defined"
!endif

!define APPNAME "Tavvy"
!define PUBLISHER "Tavvy Project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavvy"

Name "${APPNAME}"
OutFile "${OUTFILE}"
BrandingText "${APPNAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APPNAME}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APPNAME} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"

; Per-user by default; per-machine on request (/AllUsers). "Highest": an administrator's
; installer and uninstaller run elevated (one UAC prompt), so that a per-machine install can be
; made and removed from Apps & features; a standard user's run without a prompt, per-user.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${APPNAME}"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_NOUNINSTALL ; the uninstaller finds its mode from where it was installed
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${PAYLOAD}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

!include "${FILELIST}"

Function .onInit
  ; MultiUser sets the default folder for the mode; a folder given with /D= wins over it.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; The folder the shortcut starts Tavvy in: the installing user's Pictures folder, or, for a
; per-machine install, whichever user starts it (the shell expands the variable at start).
Function ShortcutWorkingFolder
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $OUTDIR "%USERPROFILE%\Pictures"
  ${Else}
    CreateDirectory "$PICTURES"
    StrCpy $OUTDIR "$PICTURES"
  ${EndIf}
FunctionEnd

Section "Tavvy" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro InstallPayload
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  Call ShortcutWorkingFolder
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\Tavvy.exe" "" "$INSTDIR\Tavvy.exe" 0 \
    SW_SHOWNORMAL "" "Puts comic masks on the faces on your screen"
  SetOutPath "$INSTDIR"

  ; Apps & features / Programs and Features (HKCU or HKLM, by install mode).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APPNAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavvy.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  IntFmt $1 "0x%08X" $1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

Function un.onInit
  ; A per-machine install is the one whose uninstall entry in HKLM names this folder.
  UserInfo::GetAccountType
  Pop $MultiUser.Privileges
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    ${If} $MultiUser.Privileges != "Admin"
    ${AndIf} $MultiUser.Privileges != "Power"
      MessageBox MB_OK|MB_ICONSTOP "${APPNAME} was installed for all users: removing it needs administrator rights." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $MultiUser.InstallMode "AllUsers"
    SetShellVarContext all
  ${Else}
    StrCpy $MultiUser.InstallMode "CurrentUser"
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  !insertmacro RemovePayload
  Delete "$INSTDIR\Uninstall.exe"
  ; Only empty folders go: anything the user put there (own masks, captures) stays.
  RMDir /REBOOTOK "$INSTDIR\Masks"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
