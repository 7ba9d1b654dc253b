// A PKCS#11 module that stands in front of another and hides its DSA keys, for
// osslsigncode's PKCS#11 engine. Debian's engine (libp11 0.4.12) stops listing a
// token's keys at the first one of a type it does not know, so a token that holds the
// DSA key sets next to the code-signing key gives it no key at all. Everything else
// passes through to the real module unchanged: the same token, session, PIN and key.
// sfxtool names the real module in SFX_PKCS11_FILTER_TARGET when it starts osslsigncode.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <mutex>

namespace {

CK_FUNCTION_LIST* g_real = nullptr;
CK_FUNCTION_LIST g_filtered;
CK_RV g_loaded = CKR_GENERAL_ERROR;
std::once_flag g_once;

bool Hidden(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
    // Objects without a key type (certificates, data) have no CKA_KEY_TYPE and stay.
    return g_real->C_GetAttributeValue(session, object, &a, 1) == CKR_OK && type == CKK_DSA;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
    if (count == nullptr || (objects == nullptr && max != 0)) return CKR_ARGUMENTS_BAD;
    CK_ULONG found = 0;
    while (found < max) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG got = 0;
        const CK_RV rv = g_real->C_FindObjects(session, &object, 1, &got);
        if (rv != CKR_OK) return rv;
        if (got == 0) break;
        if (!Hidden(session, object)) objects[found++] = object;
    }
    *count = found;
    return CKR_OK;
}

void Load() {
    const char* target = std::getenv("SFX_PKCS11_FILTER_TARGET");
    if (target == nullptr || *target == '\0') return;
    void* library = ::dlopen(target, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (get_list == nullptr || get_list(&g_real) != CKR_OK || g_real == nullptr) return;
    g_filtered = *g_real;
    g_filtered.C_FindObjects = FindObjects;
    g_loaded = CKR_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    std::call_once(g_once, Load);
    if (g_loaded != CKR_OK) return g_loaded;
    *list = &g_filtered;
    return CKR_OK;
}
