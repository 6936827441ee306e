  ; The service first: it runs a program about to be removed. Stopping it waits for its orderly end.
  nsExec::ExecToLog '"$INSTDIR\telvar-agentd.exe" --uninstall-service'
  Pop $0
  StrCmp $0 "0" telvar_service_removed
    DetailPrint "The service telvar-agent could not be removed (exit status $0)."
    MessageBox MB_OK|MB_ICONSTOP "The service telvar-agent could not be removed (exit status $0), so nothing was uninstalled. Stop it (sc stop telvar-agent) and try again as administrator." /SD IDOK
    SetErrorLevel 2
    Abort
  telvar_service_removed:
  DeleteRegValue HKLM "Software\Microsoft\Windows\CurrentVersion\Run" "TelvarAgent"
  ; A window agent still running would keep its files: the remote end command ends it in order.
  nsExec::Exec '"$INSTDIR\telvar-agent.exe" --send E'
  Pop $0
  StrCmp $0 "0" 0 +2
    Sleep 1500
  ; Orvel.mdb, TelvarEmailAgent.txt and the data folders are the installation's: they stay.
