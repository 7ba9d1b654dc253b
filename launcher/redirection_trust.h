// The process's redirection-trust mitigation, for elevated runs.
#pragma once

#ifdef _WIN32
// Asks the system to follow no junction or link that a non-administrator made
// (ProcessRedirectionTrustPolicy, enforced) for the rest of this process. Looked up
// at run time; systems without it are left as they are.
void TrustNoUserRedirection();
#endif
