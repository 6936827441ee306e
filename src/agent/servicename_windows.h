#pragma once

namespace agent::service {

// What the service control manager, the installer and the administrator's `sc` commands know
// the agent's service by.
inline constexpr const wchar_t *Name = L"telvar-agent";
inline constexpr const wchar_t *DisplayName = L"Telvar device monitoring agent";
inline constexpr const wchar_t *Description =
    L"Watches the time recorders of Orvel.mdb by ICMP echo and mails their failures.";
// LocalSystem (no account named): the account whose alert control pipe the commands look for.
inline constexpr const wchar_t *Account = nullptr;
// The program the service control manager starts, beside the one that registers it.
inline constexpr const char *Program = "telvar-agentd.exe";

} // namespace agent::service
