// SetProcessMitigationPolicy with ProcessRedirectionTrustPolicy (Windows 10 21H2 and later).
#include "launcher/redirection_trust.h"

#include <windows.h>

namespace {
constexpr int kRedirectionTrustPolicy = 16;  // PROCESS_MITIGATION_POLICY::ProcessRedirectionTrustPolicy
constexpr DWORD kEnforceRedirectionTrust = 1;  // PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY: EnforceRedirectionTrust
}  // namespace

void TrustNoUserRedirection() {
    using SetPolicyFn = BOOL(WINAPI*)(int, void*, SIZE_T);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set_policy = reinterpret_cast<SetPolicyFn>(
        reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "SetProcessMitigationPolicy") : nullptr));
    if (set_policy == nullptr) return;
    DWORD flags = kEnforceRedirectionTrust;
    // An older system refuses the policy it does not know; nothing else changes then.
    static_cast<void>(set_policy(kRedirectionTrustPolicy, &flags, sizeof flags));
}
