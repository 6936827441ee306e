#pragma once

namespace agent::service {

// What the service control manager, the installer and the administrator's `sc` commands know
// the agent's service by.
inline constexpr const wchar_t *Name = L"telvar-agent";
inline constexpr const wchar_t *DisplayName = L"Telvar device monitoring agent";
inline constexpr const wchar_t *Description =
    L"Watches the time recorders of Orvel.mdb by ICMP echo and mails their failures.";
// A virtual account of its own: rights of an ordinary user, and a security identifier that no
// other service shares, for the access list of its data folder.
inline constexpr const wchar_t *Account = L"NT SERVICE\\telvar-agent";
// The program the service control manager starts, beside the one that registers it.
inline constexpr const char *Program = "telvar-agentd.exe";

} // namespace agent::service
