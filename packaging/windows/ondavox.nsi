; The Windows installer of ondavox, built by `scripts/package --windows`, which defines:
;   VERSION   the program's version (CMakeLists.txt's project version), e.g. 2.1, and
;             VERSION_CUATRO the same in the four parts Windows wants (2.1.0.0)
;   ICONO     the program's icon
;   CARPETA   the folder holding what is installed (ondavox.exe, the DLLs, plugins, ffmpeg.exe...)
;   ARCHIVOS  an include file with the File lines for that folder, and BORRAR with the matching
;             Delete and RMDir lines, both written by the script from the same listing
;   TAMANO_KB the installed size, and PUBLICADOR the publisher (the build's author), for the
;             uninstall key
;   SALIDA    the installer to write
; A 32-bit installer would "run" under a 64-bit system's Wine and install nothing.
Target amd64-unicode
SetCompressor /SOLID lzma
; No file's date goes into the installer: two builds of one commit give the same bytes.
SetDateSave off
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh

!define NOMBRE "ondavox"
!define CLAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\ondavox"

Name "${NOMBRE} ${VERSION}"
OutFile "${SALIDA}"
InstallDir "$PROGRAMFILES64\${NOMBRE}"
BrandingText "${NOMBRE} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_CUATRO}"
VIAddVersionKey /LANG=1034 "ProductName" "${NOMBRE}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NOMBRE}"
VIAddVersionKey /LANG=1034 "CompanyName" "${PUBLICADOR}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICONO}"
!define MUI_UNICON "${ICONO}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Este asistente instalará ${NOMBRE} ${VERSION} en tu equipo.$\r$\n$\r$\nSi ${NOMBRE} está abierto, el instalador esperará a que se cierre (una tarea en curso puede tardar hasta 15 segundos en terminar).$\r$\n$\r$\nPulsa Siguiente para continuar."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${CARPETA}/licencias/COPYING.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "ondavox se ha desinstalado"
!define MUI_FINISHPAGE_TEXT "Se han quitado el programa, su acceso en el menú Inicio y su entrada en la lista de programas instalados.$\r$\n$\r$\nTus datos siguen en su sitio: las herramientas, la caché y el estado del programa en %LOCALAPPDATA%\ondavox, y cada config.json en la carpeta donde iniciaste el programa. Bórralos a mano si ya no los quieres."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "Spanish"

; ondavox.exe cannot be replaced or removed while it runs: a program told to close may still be
; finishing the track in progress for up to 15 s. Waits up to a minute, then lets the user retry
; (a silent run gives up with exit status 2).
!macro ESPERAR_AL_PROGRAMA
  ${If} ${FileExists} "$INSTDIR\ondavox.exe"
    StrCpy $1 0
    ${Do}
      ClearErrors
      FileOpen $0 "$INSTDIR\ondavox.exe" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      ${If} $1 = 0
        DetailPrint "Esperando a que ondavox se cierre..."
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 > 120
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "ondavox sigue abierto. Ciérralo y pulsa Reintentar." /SD IDCANCEL IDRETRY +3
        SetErrorLevel 2
        Quit
        StrCpy $1 1
      ${EndIf}
      Sleep 500
    ${Loop}
  ${EndIf}
!macroend

Section "ondavox" SeccionPrograma
  SectionIn RO
  SetShellVarContext all
  !insertmacro ESPERAR_AL_PROGRAMA
  SetOutPath "$INSTDIR"
  !include "${ARCHIVOS}"
  WriteUninstaller "$INSTDIR\desinstalar.exe"

  ; The working folder is each user's profile, expanded by the shell when the shortcut starts:
  ; config.json lives in the working folder, and Program Files is not writable. Assigned rather
  ; than set with SetOutPath, which would make a folder of that literal name.
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortcut "$SMPROGRAMS\${NOMBRE}.lnk" "$INSTDIR\ondavox.exe" "" "$INSTDIR\ondavox.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "DisplayName" "${NOMBRE}"
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "Publisher" "${PUBLICADOR}"
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\ondavox.exe"
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${CLAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${CLAVE_DESINSTALAR}" "EstimatedSize" ${TAMANO_KB}
  WriteRegDWORD HKLM "${CLAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CLAVE_DESINSTALAR}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro ESPERAR_AL_PROGRAMA
  ; Only what the installer put there: a folder chosen by hand may hold other files.
  !include "${BORRAR}"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NOMBRE}.lnk"
  DeleteRegKey HKLM "${CLAVE_DESINSTALAR}"
  DetailPrint "Tus datos siguen en %LOCALAPPDATA%\ondavox."
SectionEnd
