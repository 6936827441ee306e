  ; The service is registered, never started: an administrator enables it (README, "Windows").
  nsExec::ExecToLog '"$INSTDIR\telvar-agentd.exe" --install-service'
  Pop $0
  StrCmp $0 "0" telvar_service_done
    DetailPrint "The service telvar-agent could not be registered (exit status $0)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The service telvar-agent could not be registered (exit status $0). The agent with its window is installed; to retry, run $\"$INSTDIR\telvar-agentd.exe$\" --install-service from a prompt started as administrator." /SD IDOK
    SetErrorLevel 2
  telvar_service_done:

  ; Start at logon with the window: asked, or /AUTOSTART on a silent install's command line.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART" $2
  IfErrors 0 telvar_autostart_yes
  MessageBox MB_YESNO|MB_ICONQUESTION "Start the agent with its window whenever a user logs on?$\n$\n(Not together with the service: only one copy of the agent can run on a machine.)" /SD IDNO IDNO telvar_autostart_done
  telvar_autostart_yes:
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Run" "TelvarAgent" '"$INSTDIR\telvar-agent.exe"'
  telvar_autostart_done:
