; SPDX-License-Identifier: MIT
; The Windows installer: finds each editor that is installed, offers one
; component per editor (those found ticked), puts each editor's files where
; that editor reads them, records every file and folder it makes, and
; registers one uninstaller that removes exactly those.
; scripts/make-installer.py runs makensis on it with VERSION, FILES (the
; macros it made from the staged tree, one a group: see where.txt) and
; OUTFILE defined.
;
; Silent use (the options are read only when given; /D= comes last):
;   setup.exe /S [/COMPONENTS=kdenlive,shotcut,shotcut-melt,obs,ofx,editor]
;             [/EDITOR=FOLDER] [/KDENLIVE=FOLDER] [/SHOTCUT=FOLDER]
;             [/OBS=FOLDER] [/OFX=FOLDER] [/D=FOLDER]
; Without /COMPONENTS it installs for the editors found (and, on a second
; run, what the first installed). Exit status 0, or 2 when it installed
; nothing (a host named but not found, a file it could not write).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; File times differ between two clones of one commit: store none, so that
; the same files give the same installer.
SetDateSave off
RequestExecutionLevel user
ManifestSupportedOS all
Name "DAPPLE ${VERSION}"
OutFile "${OUTFILE}"
ShowInstDetails show
BrandingText "DAPPLE ${VERSION}"
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "x64.nsh"

!define UNINSTALL_KEYS "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define OUR_KEY "${UNINSTALL_KEYS}\DAPPLE"
!define LIST_NAME "installed.txt"

Var KdenliveDir
Var KdenliveVersion
Var KdenliveTransitions
Var ShotcutDir
Var ObsDir
Var OfxDir
Var EditorDir
Var Elevated
Var GivenInstDir
Var PreviousDir
Var PreviousComponents
Var List
Var ListPath
; The user's own application data, whatever the shell context later.
Var UserData

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE EditorPagePre
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE EditorPageLeave
!define MUI_DIRECTORYPAGE_VARIABLE $EditorDir
!define MUI_PAGE_HEADER_TEXT "$(EDITOR_TITLE)"
!define MUI_PAGE_HEADER_SUBTEXT "$(EDITOR_SUBTITLE)"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(EDITOR_TEXT)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the one for a system whose language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"
!include "${__FILEDIR__}/strings.nsh"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "DAPPLE"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "DAPPLE ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "MIT licence"

; ---- the record of what was made ---------------------------------------
; One line a thing made, "folder PATH" or "file PATH", in the order made,
; in UTF-16 (folder names in any language), each written before the thing
; is made, into the list the uninstaller reads: an install stopped at any
; moment (killed, the power gone) is undone by the uninstaller, whose
; entry is made first, or by the next run. Undoing reads it backwards:
; each file goes, then each folder the install made, if it is empty (a
; file of the user's in it keeps it).

!macro UNDO_LIST_FUNCTION un
Function ${un}UndoList  ; stack: the list's path
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $3 0
  StrCpy $6 ""
  ${GetParent} "$0" $5
  ClearErrors
  FileOpen $1 "$0" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileReadUTF16LE $1 $2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${Do}
        StrCpy $4 $2 1 -1
        ${If} $4 == "$\n"
        ${OrIf} $4 == "$\r"
          StrCpy $2 $2 -1
        ${Else}
          ${Break}
        ${EndIf}
      ${Loop}
      ${If} $2 != ""
        Push $2
        IntOp $3 $3 + 1
      ${EndIf}
    ${Loop}
    FileClose $1
  ${EndIf}
  ${DoWhile} $3 > 0
    Pop $2
    IntOp $3 $3 - 1
    StrCpy $1 $2 5
    ${If} $1 == "file "
      StrCpy $2 $2 "" 5
      Delete "$2"
    ${Else}
      StrCpy $2 $2 "" 7
      ; The list's own folder and those above it wait for the list.
      StrLen $4 "$2\"
      StrCpy $1 "$5\" $4
      ${If} $1 == "$2\"
        StrCpy $6 "$6$2|"
      ${Else}
        RMDir "$2"
      ${EndIf}
    ${EndIf}
  ${Loop}
  ; The list goes last, so that undoing stopped part-way can be done
  ; again; then the folders it waited for, innermost first.
  Delete "$0"
  ${DoWhile} $6 != ""
    StrCpy $3 0
    ${Do}
      StrCpy $1 $6 1 $3
      ${If} $1 == "|"
      ${OrIf} $1 == ""
        ${Break}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
    StrCpy $2 $6 $3
    IntOp $3 $3 + 1
    StrCpy $6 $6 "" $3
    RMDir "$2"
  ${Loop}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro UNDO_LIST_FUNCTION ""
!insertmacro UNDO_LIST_FUNCTION "un."

; Ends a failed install: what it made goes again, its entry too, and the
; status is 2.
Function Failed  ; stack: what could not be made
  Exch $0
  DetailPrint "$(FAILED)"
  FileClose $List
  Push $ListPath
  Call UndoList
  DeleteRegKey SHCTX "${OUR_KEY}"
  SetErrorLevel 2
  MessageBox MB_OK|MB_ICONSTOP "$(FAILED)" /SD IDOK
  Pop $0
  Abort
FunctionEnd

; Makes a folder and each missing one above it, recording each.
Function MakeFolder  ; stack: the folder
  Exch $0
  Push $1
  ${IfNot} ${FileExists} "$0\*.*"
    ${GetParent} "$0" $1
    ${If} $1 != ""
    ${AndIf} $1 != $0
      Push $1
      Call MakeFolder
    ${EndIf}
    FileWriteUTF16LE $List "folder $0$\r$\n"
    ClearErrors
    CreateDirectory "$0"
    ${If} ${Errors}
      Push "$0"
      Call Failed
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; One staged file to ROOT\SUB\NAME (SUB empty or "\folder\..."), used by
; the macros that make-installer.py writes.
!macro DAPPLE_PUT ROOT SUB NAME SOURCE
  Push "${ROOT}${SUB}"
  Call MakeFolder
  FileWriteUTF16LE $List "file ${ROOT}${SUB}\${NAME}$\r$\n"
  ClearErrors
  File "/oname=${ROOT}${SUB}\${NAME}" "${SOURCE}"
  ${If} ${Errors}
    Push "${ROOT}${SUB}\${NAME}"
    Call Failed
  ${EndIf}
!macroend
!include "${FILES}"

; ---- finding the editors -----------------------------------------------

; The folder of a command line's program: "C:\a b\x.exe" /S, or unquoted.
Function FolderOfCommand  ; stack: command -> folder
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${If} $1 == '"'
      ${OrIf} $1 == ""
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $0 $0 $2
  ${Else}
    ; Unquoted (OBS Studio writes its path so): up to ".exe".
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 4 $2
      ${If} $1 == ".exe"
        IntOp $2 $2 + 4
        StrCpy $0 $0 $2
        ${Break}
      ${ElseIf} $1 == ""
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  ${GetParent} "$0" $0
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Looks through one root's uninstall entries for a DisplayName that starts
; with $R0 and whose folder holds $R1; sets $R2 (folder) and $R3 (its
; DisplayVersion). The folder is InstallLocation, else the uninstaller's.
!macro SCAN_UNINSTALL ROOT
  StrCpy $R5 0
  ${Do}
    ${If} $R2 != ""
      ${Break}
    ${EndIf}
    ClearErrors
    EnumRegKey $R6 ${ROOT} "${UNINSTALL_KEYS}" $R5
    ${If} ${Errors}
    ${OrIf} $R6 == ""
      ${Break}
    ${EndIf}
    IntOp $R5 $R5 + 1
    ReadRegStr $R7 ${ROOT} "${UNINSTALL_KEYS}\$R6" "DisplayName"
    StrLen $R8 $R0
    StrCpy $R9 $R7 $R8
    ${If} $R9 == $R0
      ReadRegStr $R7 ${ROOT} "${UNINSTALL_KEYS}\$R6" "InstallLocation"
      ${If} $R7 == ""
        ReadRegStr $R7 ${ROOT} "${UNINSTALL_KEYS}\$R6" "UninstallString"
        Push $R7
        Call FolderOfCommand
        Pop $R7
      ${Else}
        StrCpy $R8 $R7 1 -1
        ${If} $R8 == "\"
          StrCpy $R7 $R7 -1
        ${EndIf}
      ${EndIf}
      ${If} $R7 != ""
      ${AndIf} ${FileExists} "$R7\$R1"
        StrCpy $R2 $R7
        ReadRegStr $R3 ${ROOT} "${UNINSTALL_KEYS}\$R6" "DisplayVersion"
      ${EndIf}
    ${EndIf}
  ${Loop}
!macroend

; Every uninstall entry: the machine's in its 64-bit and its 32-bit view
; (a 32-bit installer's entries are in the latter), then the user's.
Function FindInstalled  ; $R0 name, $R1 a file in its folder -> $R2, $R3
  StrCpy $R2 ""
  StrCpy $R3 ""
  SetRegView 64
  !insertmacro SCAN_UNINSTALL HKLM
  SetRegView 32
  !insertmacro SCAN_UNINSTALL HKLM
  SetRegView 64
  !insertmacro SCAN_UNINSTALL HKCU
  SetRegView 32
  !insertmacro SCAN_UNINSTALL HKCU
  SetRegView 64
FunctionEnd

; $R2 = $R4 if it holds $R1 and nothing was found yet.
!macro TRY_FOLDER FOLDER
  ${If} $R2 == ""
  ${AndIf} ${FileExists} "${FOLDER}\$R1"
    StrCpy $R2 "${FOLDER}"
  ${EndIf}
!macroend

; Reads one of the key in both views: $R2 = its value if it holds $R1.
!macro TRY_KEY ROOT KEY VALUE
  ${If} $R2 == ""
    SetRegView 64
    ReadRegStr $R7 ${ROOT} "${KEY}" "${VALUE}"
    ${If} $R7 == ""
      SetRegView 32
      ReadRegStr $R7 ${ROOT} "${KEY}" "${VALUE}"
    ${EndIf}
    SetRegView 64
    !insertmacro TRY_FOLDER "$R7"
  ${EndIf}
!macroend

; Is $0 in the comma-separated list $1? $0 = 1 or 0.
Function InList
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  StrCpy $1 ",$1,"
  StrCpy $0 ",$0,"
  StrLen $3 $0
  StrCpy $2 0
  ${Do}
    StrCpy $R9 $1 $3 $2
    ${If} $R9 == $0
      StrCpy $0 1
      ${Break}
    ${ElseIf} $R9 == ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macro IN_LIST NAME LIST RESULT
  Push "${NAME}"
  Push "${LIST}"
  Call InList
  Pop ${RESULT}
!macroend

; Can this process write in the folder, or the nearest one above it that
; exists? $0 = 1 or 0.
!macro CAN_WRITE_FUNCTION un
Function ${un}CanWrite  ; stack: folder
  Exch $0
  Push $1
  ${DoUntil} ${FileExists} "$0\*.*"
    ${GetParent} "$0" $1
    ${If} $1 == ""
    ${OrIf} $1 == $0
      ${Break}
    ${EndIf}
    StrCpy $0 $1
  ${Loop}
  ClearErrors
  FileOpen $1 "$0\dapple-write-test.tmp" w
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    FileClose $1
    Delete "$0\dapple-write-test.tmp"
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro CAN_WRITE_FUNCTION ""
!insertmacro CAN_WRITE_FUNCTION "un."

; ---- components ----------------------------------------------------------

Section "-prepare"
  Call Prepare
SectionEnd

Section "$(SEC_CORE)" SecCore
  SectionIn RO
  !insertmacro DAPPLE_GROUP_core "$INSTDIR"
SectionEnd

Section "$(SEC_KDENLIVE)" SecKdenlive
  !insertmacro DAPPLE_GROUP_mlt "$KdenliveDir"
  !insertmacro DAPPLE_GROUP_kdenlive_any "$KdenliveTransitions"
  ; Kdenlive before 24.12 reads the composition whose ramp is a switch.
  StrCpy $0 $KdenliveVersion 2
  StrCpy $1 $KdenliveVersion 2 3
  IntOp $0 $0 * 100
  IntOp $0 $0 + $1
  ${If} $KdenliveVersion != ""
  ${AndIf} $0 < 2412
    !insertmacro DAPPLE_GROUP_kdenlive_old "$KdenliveTransitions"
  ${Else}
    !insertmacro DAPPLE_GROUP_kdenlive_new "$KdenliveTransitions"
  ${EndIf}
  ; Where Kdenlive's own "download new wipes" puts them.
  !insertmacro DAPPLE_GROUP_maps_hd "$UserData\kdenlive\lumas\HD"
  !insertmacro DAPPLE_GROUP_maps_sd "$UserData\kdenlive\lumas\PAL"
SectionEnd

Section "$(SEC_SHOTCUT)" SecShotcut
  ; Shotcut's app data folder (Settings, App Data Directory) by default.
  !insertmacro DAPPLE_GROUP_maps_hd "$UserData\Meltytech\Shotcut\transitions"
  !insertmacro DAPPLE_GROUP_maps_sd "$UserData\Meltytech\Shotcut\transitions"
SectionEnd

Section /o "$(SEC_SHOTCUT_MELT)" SecShotcutMelt
  !insertmacro DAPPLE_GROUP_mlt "$ShotcutDir"
SectionEnd

Section "$(SEC_OBS)" SecObs
  !insertmacro DAPPLE_GROUP_obs "$ObsDir"
SectionEnd

Section "$(SEC_OFX)" SecOfx
  !insertmacro DAPPLE_GROUP_ofx "$OfxDir"
SectionEnd

Section /o "$(SEC_EDITOR)" SecEditor
  !insertmacro DAPPLE_GROUP_editor "$EditorDir"
SectionEnd

Section "-finish"
  FileClose $List
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCore} "$(DESC_CORE)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecKdenlive} "$(DESC_KDENLIVE)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecShotcut} "$(DESC_SHOTCUT)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecShotcutMelt} "$(DESC_SHOTCUT_MELT)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecObs} "$(DESC_OBS)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecOfx} "$(DESC_OFX)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecEditor} "$(DESC_EDITOR)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function Prepare
  ; Per user when every chosen folder is the user's own, else for all.
  StrCpy $0 "user"
  ${If} ${SectionIsSelected} ${SecKdenlive}
    StrCpy $1 "$KdenliveDir"
    Call IsUsers
    ${If} $2 == 0
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecShotcutMelt}
    StrCpy $1 "$ShotcutDir"
    Call IsUsers
    ${If} $2 == 0
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecObs}
    StrCpy $1 "$ObsDir"
    Call IsUsers
    ${If} $2 == 0
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecOfx}
    StrCpy $1 "$OfxDir"
    Call IsUsers
    ${If} $2 == 0
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecEditor}
    StrCpy $1 "$EditorDir"
    Call IsUsers
    ${If} $2 == 0
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ${If} $0 == "all"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${If} $GivenInstDir != ""
    StrCpy $INSTDIR $GivenInstDir
  ${ElseIf} $PreviousDir != ""
    StrCpy $INSTDIR $PreviousDir
  ${ElseIf} $0 == "all"
    StrCpy $INSTDIR "$PROGRAMFILES64\DAPPLE"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\DAPPLE"
  ${EndIf}
  ; A second run: the first's files go, then this one's come.
  ${If} $PreviousDir != ""
    DetailPrint "$(PREVIOUS)"
    Push "$PreviousDir\${LIST_NAME}"
    Call UndoList
    DeleteRegKey HKCU "${OUR_KEY}"
    DeleteRegKey HKLM "${OUR_KEY}"
  ${EndIf}
  ; The entry first (SHCTX: HKCU for a per-user install, HKLM for all):
  ; stopped before its record is made, the next run takes its place.
  Call ChosenComponents
  Pop $1
  WriteRegStr SHCTX "${OUR_KEY}" "DisplayName" "$(DISPLAY_NAME)"
  WriteRegStr SHCTX "${OUR_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${OUR_KEY}" "Publisher" "DAPPLE"
  WriteRegStr SHCTX "${OUR_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${OUR_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${OUR_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr SHCTX "${OUR_KEY}" "Components" "$1"
  WriteRegStr SHCTX "${OUR_KEY}" "EditorFolder" "$EditorDir"
  WriteRegDWORD SHCTX "${OUR_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${OUR_KEY}" "NoRepair" 1
  ; The install folder's own missing folders, made before the record can
  ; be opened in it, are its first lines.
  StrCpy $1 $INSTDIR
  StrCpy $3 0
  ${DoUntil} ${FileExists} "$1\*.*"
    Push $1
    IntOp $3 $3 + 1
    ${GetParent} "$1" $2
    ${If} $2 == ""
    ${OrIf} $2 == $1
      ${Break}
    ${EndIf}
    StrCpy $1 $2
  ${Loop}
  ClearErrors
  CreateDirectory "$INSTDIR"
  StrCpy $ListPath "$INSTDIR\${LIST_NAME}"
  FileOpen $List $ListPath w
  ${If} ${Errors}
    ${DoWhile} $3 > 0
      Pop $1
      IntOp $3 $3 - 1
    ${Loop}
    RMDir "$INSTDIR"
    DetailPrint "$(FAILED)"
    SetErrorLevel 2
    StrCpy $0 $INSTDIR
    MessageBox MB_OK|MB_ICONSTOP "$(FAILED)" /SD IDOK
    Abort
  ${EndIf}
  ; Popped the outermost first, the order they were made in.
  StrCpy $5 ""
  ${DoWhile} $3 > 0
    Pop $1
    IntOp $3 $3 - 1
    StrCpy $5 "$5folder $1$\r$\n"
  ${Loop}
  FileWriteUTF16LE $List "$5"
  ; The uninstaller is written under another name and then renamed, so
  ; that uninstall.exe is never a part of one.
  FileWriteUTF16LE $List "file $INSTDIR\uninstall.new$\r$\n"
  FileWriteUTF16LE $List "file $INSTDIR\uninstall.exe$\r$\n"
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.new"
  Delete "$INSTDIR\uninstall.exe"
  Rename "$INSTDIR\uninstall.new" "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    Push "$INSTDIR\uninstall.exe"
    Call Failed
  ${EndIf}
FunctionEnd

; Is $1 in the user's own folders? $2 = 1 or 0.
Function IsUsers
  StrLen $3 "$PROFILE\"
  StrCpy $2 "$1\" $3
  ${If} $2 == "$PROFILE\"
    StrCpy $2 1
  ${Else}
    StrCpy $2 0
  ${EndIf}
FunctionEnd

; The chosen components as a list for /COMPONENTS=, on the stack.
Function ChosenComponents
  Push $0
  StrCpy $0 ""
  ${If} ${SectionIsSelected} ${SecKdenlive}
    StrCpy $0 "$0,kdenlive"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecShotcut}
    StrCpy $0 "$0,shotcut"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecShotcutMelt}
    StrCpy $0 "$0,shotcut-melt"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecObs}
    StrCpy $0 "$0,obs"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecOfx}
    StrCpy $0 "$0,ofx"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecEditor}
    StrCpy $0 "$0,editor"
  ${EndIf}
  StrCpy $0 $0 "" 1
  Exch $0
FunctionEnd

; Ticks or unticks a component for a host: ticked when wanted and found;
; one not found cannot be ticked. $0 wanted (1/0), $1 its folder.
!macro OFFER SECTION NAME
  ${If} $1 == ""
    !insertmacro UnselectSection ${SECTION}
    !insertmacro SetSectionFlag ${SECTION} ${SF_RO}
    SectionSetText ${SECTION} "${NAME} $(NOT_FOUND)"
  ${ElseIf} $0 == 1
    !insertmacro SelectSection ${SECTION}
  ${Else}
    !insertmacro UnselectSection ${SECTION}
  ${EndIf}
!macroend

; In silent mode a component asked for whose host is missing stops it.
!macro REQUIRE SECTION HOST OPTION
  ${If} $1 == ""
  ${AndIf} $0 == 1
    StrCpy $0 "${HOST}"
    StrCpy $1 "${OPTION}"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "$(NO_HOST)" /SD IDOK
    Quit
  ${EndIf}
!macroend

; Asks for an administrator's rights by starting this installer again
; with them, the choices so far on its command line (an NSIS process
; cannot gain them while it runs). $0 = 1 when it started.
Function Relaunch
  Push $1
  Push $2
  Call ChosenComponents
  Pop $1
  ${GetParameters} $2
  ClearErrors
  ExecShell "runas" "$EXEPATH" '/ELEVATED /COMPONENTS=$1 /EDITOR="$EditorDir" $2'
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd

!macro NEEDS_ADMIN SECTION FOLDER NAME
  ${If} ${SectionIsSelected} ${SECTION}
    Push "${FOLDER}"
    Call CanWrite
    Pop $0
    ${If} $0 == 0
      StrCpy $R4 "$R4  ${NAME}: ${FOLDER}$\r$\n"
    ${EndIf}
  ${EndIf}
!macroend

!macro OWN_ONLY SECTION FOLDER
  Push "${FOLDER}"
  Call CanWrite
  Pop $0
  ${If} $0 == 0
    !insertmacro UnselectSection ${SECTION}
    !insertmacro SetSectionFlag ${SECTION} ${SF_RO}
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "$(NEEDS_64BIT)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext current
  StrCpy $UserData $LOCALAPPDATA
  StrCpy $GivenInstDir $INSTDIR
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ELEVATED" $0
  ${IfNot} ${Errors}
    StrCpy $Elevated 1
  ${EndIf}

  ; An earlier install, the user's or the machine's.
  ReadRegStr $PreviousDir HKCU "${OUR_KEY}" "InstallLocation"
  ReadRegStr $PreviousComponents HKCU "${OUR_KEY}" "Components"
  ReadRegStr $EditorDir HKCU "${OUR_KEY}" "EditorFolder"
  ${If} $PreviousDir == ""
    ReadRegStr $PreviousDir HKLM "${OUR_KEY}" "InstallLocation"
    ReadRegStr $PreviousComponents HKLM "${OUR_KEY}" "Components"
    ReadRegStr $EditorDir HKLM "${OUR_KEY}" "EditorFolder"
  ${EndIf}
  ${IfNot} ${FileExists} "$PreviousDir\${LIST_NAME}"
    StrCpy $PreviousDir ""
    StrCpy $PreviousComponents ""
  ${EndIf}

  ; Each host: a folder given on the command line, else its uninstall
  ; entry, else its own registry key, else the usual folders.
  ClearErrors
  ${GetOptions} $R0 "/KDENLIVE=" $R2
  ${If} ${Errors}
    StrCpy $R0 "Kdenlive"
    StrCpy $R1 "bin\kdenlive.exe"
    Call FindInstalled
    !insertmacro TRY_FOLDER "$PROGRAMFILES64\kdenlive"
    !insertmacro TRY_FOLDER "$LOCALAPPDATA\Programs\kdenlive"
  ${EndIf}
  StrCpy $KdenliveDir $R2
  StrCpy $KdenliveVersion $R3
  ${If} $KdenliveDir != ""
  ${AndIf} $KdenliveVersion == ""
    ClearErrors
    GetDLLVersion "$KdenliveDir\bin\kdenlive.exe" $0 $1
    ${IfNot} ${Errors}
      IntOp $2 $0 >> 16
      IntOp $3 $0 & 0xFFFF
      IntFmt $3 "%02d" $3
      StrCpy $KdenliveVersion "$2.$3"
    ${EndIf}
  ${EndIf}
  ; Kdenlive's descriptions lie beside its own wipe.xml (bin\data\ in its
  ; Windows builds).
  StrCpy $KdenliveTransitions "$KdenliveDir\bin\data\kdenlive\transitions"
  ${IfNot} ${FileExists} "$KdenliveTransitions\wipe.xml"
  ${AndIf} ${FileExists} "$KdenliveDir\share\kdenlive\transitions\wipe.xml"
    StrCpy $KdenliveTransitions "$KdenliveDir\share\kdenlive\transitions"
  ${EndIf}

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SHOTCUT=" $R2
  ${If} ${Errors}
    StrCpy $R0 "Shotcut"
    StrCpy $R1 "shotcut.exe"
    Call FindInstalled
    ; Shotcut's installer keeps its folder under its own key too.
    !insertmacro TRY_KEY HKLM "Software\Shotcut" "Install_Dir"
    !insertmacro TRY_FOLDER "$PROGRAMFILES64\Shotcut"
  ${EndIf}
  StrCpy $ShotcutDir $R2

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/OBS=" $R2
  ${If} ${Errors}
    StrCpy $R0 "OBS Studio"
    StrCpy $R1 "bin\64bit\obs64.exe"
    Call FindInstalled
    ; OBS Studio's installer keeps its folder as its key's default value.
    !insertmacro TRY_KEY HKLM "Software\OBS Studio" ""
    !insertmacro TRY_FOLDER "$PROGRAMFILES64\obs-studio"
  ${EndIf}
  StrCpy $ObsDir $R2

  ; OFX hosts share one folder: found when it exists or a host that reads
  ; it is installed.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/OFX=" $R2
  ${If} ${Errors}
    StrCpy $R2 ""
    ${If} ${FileExists} "$COMMONFILES64\OFX\Plugins\*.*"
      StrCpy $R2 "$COMMONFILES64\OFX\Plugins"
    ${EndIf}
    ${If} $R2 == ""
      StrCpy $R0 "DaVinci Resolve"
      StrCpy $R1 ""
      Call FindInstalled
      ${If} $R2 == ""
        StrCpy $R0 "VEGAS Pro"
        Call FindInstalled
      ${EndIf}
      ${If} $R2 != ""
        StrCpy $R2 "$COMMONFILES64\OFX\Plugins"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $OfxDir $R2

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/EDITOR=" $R2
  ${IfNot} ${Errors}
    StrCpy $EditorDir $R2
  ${EndIf}

  ; What to tick: the components named, else those found (with, on a
  ; second run, the first run's choice of the old editor).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/COMPONENTS=" $R1
  ${If} ${Errors}
    ${If} $PreviousComponents != ""
      StrCpy $R1 "kdenlive,shotcut,obs,ofx,$PreviousComponents"
    ${Else}
      StrCpy $R1 "kdenlive,shotcut,obs,ofx"
      ${If} $EditorDir != ""
        StrCpy $R1 "$R1,editor"
      ${EndIf}
    ${EndIf}
    StrCpy $R3 0
  ${Else}
    StrCpy $R3 1
  ${EndIf}
  !insertmacro IN_LIST "kdenlive" $R1 $0
  StrCpy $1 $KdenliveDir
  ${If} $R3 == 1
    !insertmacro REQUIRE ${SecKdenlive} "Kdenlive" "KDENLIVE"
  ${EndIf}
  !insertmacro OFFER ${SecKdenlive} "Kdenlive"
  !insertmacro IN_LIST "shotcut" $R1 $0
  StrCpy $1 $ShotcutDir
  ${If} $R3 == 1
    !insertmacro REQUIRE ${SecShotcut} "Shotcut" "SHOTCUT"
  ${EndIf}
  !insertmacro OFFER ${SecShotcut} "$(SEC_SHOTCUT)"
  !insertmacro IN_LIST "shotcut-melt" $R1 $0
  StrCpy $1 $ShotcutDir
  ${If} $R3 == 1
    !insertmacro REQUIRE ${SecShotcutMelt} "Shotcut" "SHOTCUT"
  ${EndIf}
  !insertmacro OFFER ${SecShotcutMelt} "$(SEC_SHOTCUT_MELT)"
  !insertmacro IN_LIST "obs" $R1 $0
  StrCpy $1 $ObsDir
  ${If} $R3 == 1
    !insertmacro REQUIRE ${SecObs} "OBS Studio" "OBS"
  ${EndIf}
  !insertmacro OFFER ${SecObs} "OBS Studio"
  !insertmacro IN_LIST "ofx" $R1 $0
  StrCpy $1 $OfxDir
  ${If} $R3 == 1
    !insertmacro REQUIRE ${SecOfx} "OpenFX" "OFX"
  ${EndIf}
  !insertmacro OFFER ${SecOfx} "$(SEC_OFX)"
  ; The old editor cannot be found: its folder is the user's choice.
  !insertmacro IN_LIST "editor" $R1 $0
  ${If} $0 == 1
    ${If} $EditorDir == ""
    ${AndIf} ${Silent}
      StrCpy $0 "DAPPLE.EFP"
      StrCpy $1 "EDITOR"
      SetErrorLevel 2
      MessageBox MB_OK|MB_ICONSTOP "$(NO_HOST)" /SD IDOK
      Quit
    ${EndIf}
    !insertmacro SelectSection ${SecEditor}
  ${Else}
    !insertmacro UnselectSection ${SecEditor}
  ${EndIf}

  ; Asked once, at the start: the chosen hosts this process may not write
  ; into, for which Windows must be asked.
  ${If} $Elevated != 1
  ${AndIfNot} ${Silent}
    StrCpy $R4 ""
    !insertmacro NEEDS_ADMIN ${SecKdenlive} "$KdenliveDir" "Kdenlive"
    !insertmacro NEEDS_ADMIN ${SecShotcutMelt} "$ShotcutDir" "Shotcut"
    !insertmacro NEEDS_ADMIN ${SecObs} "$ObsDir" "OBS Studio"
    !insertmacro NEEDS_ADMIN ${SecOfx} "$OfxDir" "OpenFX"
    ${If} $R4 != ""
      StrCpy $0 $R4
      MessageBox MB_YESNO|MB_ICONQUESTION "$(ASK_ADMIN)" IDNO own
      Call Relaunch
      ${If} $0 == 1
        Quit
      ${EndIf}
      own:
      ; Only the user's own folders: the others cannot be ticked.
      !insertmacro OWN_ONLY ${SecKdenlive} "$KdenliveDir"
      !insertmacro OWN_ONLY ${SecShotcutMelt} "$ShotcutDir"
      !insertmacro OWN_ONLY ${SecObs} "$ObsDir"
      !insertmacro OWN_ONLY ${SecOfx} "$OfxDir"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function EditorPagePre
  ${IfNot} ${SectionIsSelected} ${SecEditor}
    Abort
  ${EndIf}
FunctionEnd

Function EditorPageLeave
  ${IfNot} ${FileExists} "$EditorDir\*.*"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(EDITOR_MISSING)"
    Abort
  ${EndIf}
  Push $EditorDir
  Call CanWrite
  Pop $0
  ${If} $0 == 0
    StrCpy $0 $EditorDir
    MessageBox MB_YESNO|MB_ICONQUESTION "$(ASK_ADMIN_FOLDER)" IDNO other
    Call Relaunch
    ${If} $0 == 1
      Quit
    ${EndIf}
    other:
    Abort
  ${EndIf}
FunctionEnd

; ---- the uninstaller ----------------------------------------------------

; Run as Add/Remove Programs runs it, with the user's rights: an install
; for all users needs an administrator's, so it starts again with them
; (from its own copy, on the same folder). A silent run only says so.
Function un.onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ELEVATED" $0
  ${If} ${Errors}
    Push $INSTDIR
    Call un.CanWrite
    Pop $0
    ${If} $0 == 0
      ${IfNot} ${Silent}
        ClearErrors
        ExecShell "runas" "$EXEPATH" '/ELEVATED _?=$INSTDIR'
        ${IfNot} ${Errors}
          Quit
        ${EndIf}
      ${EndIf}
      StrCpy $0 $INSTDIR
      MessageBox MB_OK|MB_ICONSTOP "$(UN_NEEDS_ADMIN)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Its list read, it removes what it names, last made first.
  Push "$INSTDIR\${LIST_NAME}"
  Call un.UndoList
  ReadRegStr $0 HKCU "${OUR_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${OUR_KEY}"
  ${EndIf}
  ReadRegStr $0 HKLM "${OUR_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKLM "${OUR_KEY}"
  ${EndIf}
SectionEnd
