// The PKCS#11 calls behind sfxtool's token keys, through the function list the module
// hands out (C_GetFunctionList after dlopen).
#include "tool_pkcs11_token.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sfxtool {
namespace {

// Enough of a PIN file: PINs are short, and a larger file is no PIN file.
constexpr size_t kMaxPinFileSize = 4096;
// Find reads at most this many handles in its one C_FindObjects call, so any count of matches it
// reports (and CountLabelled's count) stops at 16, however many the token holds.
constexpr size_t kMaxObjects = 16;

// A fixed-width text field of the token's information, padded with blanks.
std::string Blank(const CK_UTF8CHAR* field, size_t width) {
    // The whole fixed width is copied, then trailing blanks and NULs are dropped: a 32-byte label
    // "sfx" followed by 29 blanks gives "sfx", and an all-blank field gives an empty string, which
    // then only equals an empty URI field.
    std::string out(reinterpret_cast<const char*>(field), width);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
    return out;
}

// Turns a PKCS#11 return code into the phrase that follows "what: " in Check's messages; codes not
// listed come out as their hex value, such as "CKR 0x1234".
std::string ReturnName(CK_RV rv) {
    switch (rv) {
        case CKR_PIN_INCORRECT: return "wrong PIN";
        case CKR_PIN_LOCKED: return "the PIN is locked";
        case CKR_PIN_EXPIRED: return "the PIN has expired";
        case CKR_PIN_LEN_RANGE: return "the PIN has the wrong length";
        case CKR_USER_PIN_NOT_INITIALIZED: return "the token's user PIN is not set";
        case CKR_TOKEN_NOT_PRESENT: return "the token is not present";
        case CKR_DEVICE_REMOVED: return "the token was removed";
        case CKR_DEVICE_ERROR: return "device error";
        case CKR_MECHANISM_INVALID: return "the token does not offer this mechanism";
        case CKR_KEY_TYPE_INCONSISTENT: return "the key is of another type";
        case CKR_KEY_FUNCTION_NOT_PERMITTED: return "the key may not be used for this";
        case CKR_TEMPLATE_INCONSISTENT: return "the token refused the key's attributes";
        case CKR_ATTRIBUTE_VALUE_INVALID: return "the token refused an attribute value";
        case CKR_USER_NOT_LOGGED_IN: return "not logged in";
        case CKR_SESSION_READ_ONLY: return "the session is read-only";
        case CKR_TOKEN_WRITE_PROTECTED: return "the token is write-protected";
        case CKR_HOST_MEMORY: return "out of memory";
        case CKR_GENERAL_ERROR: return "general error";
        case CKR_FUNCTION_FAILED: return "function failed";
        default: {
            // 32 bytes hold "CKR 0x", up to 16 hex digits of a 64-bit unsigned long and the
            // terminating NUL.
            char text[32];
            std::snprintf(text, sizeof text, "CKR 0x%lx", static_cast<unsigned long>(rv));
            return text;
        }
    }
}

// The entry points at value and copies nothing, so value must outlive every call that uses the
// template; the const_cast only fits PKCS#11's non-const pValue.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t size) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}

// Drops leading zero bytes but keeps the last byte: {0x00, 0x00, 0x81, 0x05} becomes {0x81, 0x05},
// {0x00, 0x00} becomes {0x00}, and an empty vector stays empty. Tokens may pad DSA numbers this
// way, so p from two objects is compared, and every number is stored, in this form.
std::vector<uint8_t> Unsigned(std::vector<uint8_t> number) {
    size_t zeros = 0;
    while (zeros + 1 < number.size() && number[zeros] == 0) ++zeros;
    number.erase(number.begin(), number.begin() + static_cast<std::ptrdiff_t>(zeros));
    return number;
}

// Named objects rather than literals because key templates hold their addresses; being
// namespace-scope constants they outlive every template.
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

}  // namespace

// Extends the descriptions of --keys and --key only when they are already on cmd, so the key
// options must be added before this call; then adds --pkcs11-module.
void AddPkcs11ModuleOption(CLI::App* cmd, std::string& module) {
    // The key options name the token forms beside the files they take.
    if (CLI::Option* keys = cmd->get_option_no_throw("--keys"))
        keys->description(keys->get_description() +
                          "; or a token: pkcs11:token=NAME, whose DSA keys labelled set0 .. set3 sign inside it");
    if (CLI::Option* key = cmd->get_option_no_throw("--key"))
        key->description(key->get_description() + "; or a key in a token: pkcs11:token=NAME;object=LABEL (or id=)");
    cmd->add_option("--pkcs11-module", module,
                    "PKCS#11 module (.so) for pkcs11: URIs (default: $SFX_PKCS11_MODULE, else the URI's "
                    "module-path). The PIN comes from $SFX_PKCS11_PIN or pin-source=file:PATH in the URI, never "
                    "from the command line. A token signs the same digest with its raw DSA mechanism and its own "
                    "nonces: its blocks verify as a key file's do, but are not the same bytes");
}

// An empty string from the check means valid to CLI11: a pkcs11: URI passes as it stands, and
// anything else must name an existing file.
CLI::Validator ExistingFileOrPkcs11Uri() {
    return CLI::Validator(
        [](std::string& value) { return IsPkcs11Uri(value) ? std::string() : CLI::ExistingFile(value); },
        "FILE or pkcs11: URI");
}

// The module comes from --pkcs11-module, else a non-empty SFX_PKCS11_MODULE, else the URI's
// module-path: with no option, SFX_PKCS11_MODULE set but empty and module-path=/x.so, the result
// is /x.so.
bool ResolvePkcs11Module(const std::string& option, const Pkcs11Uri& uri, std::string& module, std::string& error) {
    const char* env = std::getenv("SFX_PKCS11_MODULE");
    module = !option.empty() ? option : env != nullptr && *env != '\0' ? env : uri.module_path;
    if (!module.empty()) return true;
    error = "no PKCS#11 module for the pkcs11: URI: give --pkcs11-module PATH or set SFX_PKCS11_MODULE";
    return false;
}

// Each byte is written through a volatile reference so the zeroing is not dropped as stores to
// memory about to be discarded; only then is the string emptied.
void WipeSecret(std::string& secret) {
    for (char& c : secret) *static_cast<volatile char*>(&c) = 0;
    secret.clear();
}

// A pin-source file in the URI wins over SFX_PKCS11_PIN. With neither, it still returns true with
// found false: whether the token needs a PIN is for Open to decide. pin is wiped first, so no
// earlier PIN survives any outcome.
bool ReadPkcs11Pin(const Pkcs11Uri& uri, std::string& pin, bool& found, std::string& error) {
    WipeSecret(pin);
    found = false;
    if (!uri.pin_file.empty()) {
        const int fd = ::open(uri.pin_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot read the PIN file " + uri.pin_file + ": " + std::strerror(errno);
            return false;
        }
        // One byte over the limit, so an over-long file is told from one of exactly the limit:
        // reading stops once 4097 bytes are in, and those fail the check below.
        char buffer[kMaxPinFileSize + 1];
        size_t got = 0;
        for (;;) {
            // read may return fewer bytes than asked, so it loops until end of file or a full
            // buffer; an interrupted read is tried again.
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                std::memset(buffer, 0, sizeof buffer);
                error = "cannot read the PIN file " + uri.pin_file + ": " + why;
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
            if (got == sizeof buffer) break;
        }
        ::close(fd);
        // A file of exactly 4096 bytes is accepted; one of 4097 or more is refused, and the buffer
        // is zeroed before returning on every path.
        if (got > kMaxPinFileSize) {
            std::memset(buffer, 0, sizeof buffer);
            error = "the PIN file " + uri.pin_file + " is too long to hold a PIN";
            return false;
        }
        // One line: the line end that editors and echo add is no part of the PIN.
        while (got > 0 && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) --got;
        // After trimming, "1234\r\n" gives "1234"; a file holding only line ends gives an empty
        // PIN with found still true, so Open logs in with an empty PIN.
        pin.assign(buffer, got);
        std::memset(buffer, 0, sizeof buffer);
        found = true;
        return true;
    }
    // Read only when the URI names no PIN file; an empty variable counts as unset, leaving found
    // false.
    const char* env = std::getenv("SFX_PKCS11_PIN");
    if (env != nullptr && *env != '\0') {
        pin = env;
        found = true;
    }
    return true;
}

// Undoes only what Open got done, in reverse order: logout only after its own successful login,
// session close only for an open handle, and C_Finalize only when this object's C_Initialize
// succeeded, so a library another part of the process had initialised is left running.
Pkcs11Token::~Pkcs11Token() {
    if (f_ != nullptr) {
        if (logged_in_) static_cast<void>(f_->C_Logout(session_));
        if (session_ != CK_INVALID_HANDLE) static_cast<void>(f_->C_CloseSession(session_));
        if (initialized_) static_cast<void>(f_->C_Finalize(nullptr));
    }
    if (library_ != nullptr) ::dlclose(library_);
}

// Returns true on CKR_OK; otherwise sets error to "what: " plus ReturnName's phrase.
bool Pkcs11Token::Check(CK_RV rv, const std::string& what, std::string& error) const {
    if (rv == CKR_OK) return true;
    error = what + ": " + ReturnName(rv);
    return false;
}

// Steps run in order: load the module, take its function list, initialise it, pick exactly one
// initialised token matching every field the URI gives, open a session, then log in when a PIN or
// PIN pad is there. On failure it returns with the steps done so far recorded in the members, for
// the destructor to undo.
bool Pkcs11Token::Open(const std::string& module, const Pkcs11Uri& uri, bool read_write, std::string& error) {
    name_ = uri.TokenName();
    // RTLD_NOW resolves all of the module's symbols at load, so a broken module fails here rather
    // than mid-build; RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
    library_ = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load the PKCS#11 module " + module + ": " + (why != nullptr ? why : "unknown reason");
        return false;
    }
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library_, "C_GetFunctionList"));
    if (get_list == nullptr || get_list(&f_) != CKR_OK || f_ == nullptr) {
        // Cleared so the destructor makes no calls through a function list the module did not hand
        // over properly.
        f_ = nullptr;
        error = module + " is no PKCS#11 module (it has no usable C_GetFunctionList)";
        return false;
    }
    // Entries are signed on several threads: the module must lock with the system's
    // own primitives.
    CK_C_INITIALIZE_ARGS init{};
    init.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = f_->C_Initialize(&init);
    // An already initialised library is accepted, but initialized_ stays false so the destructor
    // leaves finalising to whoever initialised it.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return Check(rv, "initialising " + module, error);
    initialized_ = rv == CKR_OK;

    // The usual two calls: the first learns how many slots hold a token, the second fills them. If
    // more appeared in between, the second call fails and Check reports it; fewer are handled by
    // the resize below.
    CK_ULONG count = 0;
    if (!Check(f_->C_GetSlotList(CK_TRUE, nullptr, &count), "listing the tokens of " + module, error)) return false;
    std::vector<CK_SLOT_ID> slots(count);
    if (count != 0 && !Check(f_->C_GetSlotList(CK_TRUE, slots.data(), &count), "listing the tokens", error))
        return false;
    slots.resize(count);
    std::vector<CK_SLOT_ID> matches;
    CK_TOKEN_INFO chosen{};
    // Slots whose information cannot be read, or whose token is not initialised, are skipped
    // without a message; an empty URI field matches any value. With token=build and two tokens
    // labelled build, the error below reports 2.
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (f_->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
        if ((!uri.token.empty() && Blank(info.label, sizeof info.label) != uri.token) ||
            (!uri.manufacturer.empty() && Blank(info.manufacturerID, sizeof info.manufacturerID) != uri.manufacturer) ||
            (!uri.serial.empty() && Blank(info.serialNumber, sizeof info.serialNumber) != uri.serial) ||
            (!uri.model.empty() && Blank(info.model, sizeof info.model) != uri.model))
            continue;
        matches.push_back(slot);
        chosen = info;
    }
    if (matches.empty()) {
        error = "no " + name_ + " in the PKCS#11 module " + module;
        return false;
    }
    if (matches.size() > 1) {
        error = std::to_string(matches.size()) + " tokens of " + module + " match the pkcs11: URI; name one with "
                "token=, serial= or model=";
        return false;
    }
    // From here on messages name the token by its own label rather than by the URI's wording.
    name_ = "token " + Blank(chosen.label, sizeof chosen.label);
    // PKCS#11 requires serial sessions; a read-write session is asked for only when the caller
    // will write objects, as key generation does.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
    if (!Check(f_->C_OpenSession(matches[0], flags, nullptr, nullptr, &session_), "opening a session with " + name_,
               error)) {
        session_ = CK_INVALID_HANDLE;
        return false;
    }

    std::string pin;
    bool have_pin = false;
    if (!ReadPkcs11Pin(uri, pin, have_pin, error)) return false;
    // With no PIN and no PIN pad, a token that needs no login is used as it is; one that does
    // fails with a message naming both PIN sources.
    if (!have_pin && !(chosen.flags & CKF_PROTECTED_AUTHENTICATION_PATH)) {
        if (!(chosen.flags & CKF_LOGIN_REQUIRED)) return true;
        error = name_ + " needs its PIN: set SFX_PKCS11_PIN or put pin-source=file:PATH in the pkcs11: URI";
        return false;
    }
    // A token with its own PIN pad takes no PIN from here.
    const CK_RV login = have_pin ? f_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size())
                                 : f_->C_Login(session_, CKU_USER, nullptr, 0);
    WipeSecret(pin);
    // Another session of this process may already be logged in: that counts as success, but
    // logged_in_ stays false so the destructor does not log out a login it did not make.
    if (login == CKR_USER_ALREADY_LOGGED_IN) return true;
    if (!Check(login, "logging in to " + name_, error)) return false;
    logged_in_ = true;
    return true;
}

// The mutex is held from C_FindObjectsInit to C_FindObjectsFinal because the one session can run
// only one search at a time, and threads share it. The query vector is taken by value and holds
// the template through the whole search.
bool Pkcs11Token::Find(std::vector<CK_ATTRIBUTE> query, std::vector<CK_OBJECT_HANDLE>& found, std::string& error) {
    found.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    if (!Check(f_->C_FindObjectsInit(session_, query.data(), query.size()), "searching " + name_, error)) return false;
    CK_OBJECT_HANDLE objects[kMaxObjects];
    CK_ULONG count = 0;
    const CK_RV rv = f_->C_FindObjects(session_, objects, kMaxObjects, &count);
    // Final is called even when C_FindObjects failed, so the session's search always ends and the
    // next Find can begin one.
    static_cast<void>(f_->C_FindObjectsFinal(session_));  // nothing is left to release on failure
    if (!Check(rv, "searching " + name_, error)) return false;
    found.assign(objects, objects + count);
    return true;
}

// Two calls under one lock: the first, with no buffer, learns the length; the second fills a
// buffer of that size. An attribute the token withholds (sensitive or absent) is an error; one of
// length zero gives an empty value.
bool Pkcs11Token::ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value,
                                std::string& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    CK_ATTRIBUTE a = Attribute(type, nullptr, 0);
    if (!Check(f_->C_GetAttributeValue(session_, object, &a, 1), "reading a key attribute from " + name_, error))
        return false;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        error = name_ + " does not give out a key attribute that is needed";
        return false;
    }
    value.assign(a.ulValueLen, 0);
    a.pValue = value.data();
    return Check(f_->C_GetAttributeValue(session_, object, &a, 1), "reading a key attribute from " + name_, error);
}

// Finds exactly one DSA private key by label and/or id, reads p, q, g and its id, then y from the
// matching public key. With no label and no id the query names only class and type, so it succeeds
// only when the token holds a single DSA private key.
bool Pkcs11Token::FindDsaKey(const std::string& label, const std::vector<uint8_t>* id, CK_OBJECT_HANDLE& key,
                             DsaPublicKey& pub, std::string& error) {
    const CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE dsa = CKK_DSA;
    std::vector<CK_ATTRIBUTE> query = {Attribute(CKA_CLASS, &private_class, sizeof private_class),
                                       Attribute(CKA_KEY_TYPE, &dsa, sizeof dsa)};
    if (!label.empty()) query.push_back(Attribute(CKA_LABEL, label.data(), label.size()));
    if (id != nullptr) query.push_back(Attribute(CKA_ID, id->data(), id->size()));
    const std::string what = label.empty() ? "the DSA private key named by the URI" : "DSA private key " + label;
    std::vector<CK_OBJECT_HANDLE> found;
    if (!Find(query, found, error)) return false;
    if (found.empty()) {
        error = "no " + what + " in " + name_;
        return false;
    }
    if (found.size() > 1) {
        error = name_ + " holds " + std::to_string(found.size()) + " of " + what + "; name one with id=";
        return false;
    }
    key = found[0];
    // CKA_ID is read here too, to find the public half by the same id below.
    std::vector<uint8_t> p, q, g, key_id;
    if (!ReadAttribute(key, CKA_PRIME, p, error) || !ReadAttribute(key, CKA_SUBPRIME, q, error) ||
        !ReadAttribute(key, CKA_BASE, g, error) || !ReadAttribute(key, CKA_ID, key_id, error))
        return false;

    // y is no attribute of the private key: it comes from the public key beside it,
    // the one of the same id, else of the same label.
    const CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> pair = {Attribute(CKA_CLASS, &public_class, sizeof public_class),
                                      Attribute(CKA_KEY_TYPE, &dsa, sizeof dsa)};
    // When the private key's id is empty the search falls back to the label; with neither, any
    // single DSA public key would be taken, and the prime check below is what ties it to this key.
    if (!key_id.empty()) pair.push_back(Attribute(CKA_ID, key_id.data(), key_id.size()));
    else if (!label.empty()) pair.push_back(Attribute(CKA_LABEL, label.data(), label.size()));
    std::vector<CK_OBJECT_HANDLE> publics;
    if (!Find(pair, publics, error)) return false;
    if (publics.size() != 1) {
        error = name_ + (publics.empty() ? " holds no public key beside " : " holds several public keys beside ") +
                what + " (same id): import the key pair (softhsm2-util --import), or make it with sfxtool keygen "
                "--pkcs11";
        return false;
    }
    std::vector<uint8_t> y, public_p;
    if (!ReadAttribute(publics[0], CKA_VALUE, y, error) || !ReadAttribute(publics[0], CKA_PRIME, public_p, error))
        return false;
    // Compared after stripping leading zeros, so a prime stored as 0x00 0x9F... equals one stored
    // as 0x9F...
    if (Unsigned(public_p) != Unsigned(p)) {
        error = "the public key beside " + what + " in " + name_ + " belongs to another key";
        return false;
    }
    pub.p = Unsigned(p);
    pub.q = Unsigned(q);
    pub.g = Unsigned(g);
    pub.y = Unsigned(y);
    return true;
}

// has_id marks an id the URI gave, so an empty id= still narrows the search while an absent one
// does not.
bool Pkcs11Token::FindNamed(CK_OBJECT_CLASS object_class, const Pkcs11Uri& uri,
                            std::vector<CK_OBJECT_HANDLE>& found, std::string& error) {
    std::vector<CK_ATTRIBUTE> query = {Attribute(CKA_CLASS, &object_class, sizeof object_class)};
    if (!uri.object.empty()) query.push_back(Attribute(CKA_LABEL, uri.object.data(), uri.object.size()));
    if (uri.has_id) query.push_back(Attribute(CKA_ID, uri.id.data(), uri.id.size()));
    return Find(query, found, error);
}

// Checks only that exactly one private key matches the URI; the handle is not kept.
bool Pkcs11Token::FindPrivateKey(const Pkcs11Uri& uri, std::string& error) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (!FindNamed(CKO_PRIVATE_KEY, uri, found, error)) return false;
    if (found.size() == 1) return true;
    error = found.empty() ? "no private key " + uri.ObjectName() + " in " + name_
                          : name_ + " holds several private keys that match " + uri.ObjectName() + "; add id=";
    return false;
}

bool Pkcs11Token::ReadCertificate(const Pkcs11Uri& uri, std::vector<uint8_t>& der, std::string& error) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (!FindNamed(CKO_CERTIFICATE, uri, found, error)) return false;
    if (found.size() != 1) {
        error = found.empty() ? "no certificate " + uri.ObjectName() + " in " + name_
                              : name_ + " holds several certificates that match " + uri.ObjectName() + "; add id=";
        return false;
    }
    return ReadAttribute(found[0], CKA_VALUE, der, error);
}

// The lock spans C_SignInit and C_Sign because the shared session holds one signing operation at a
// time. length goes in as the buffer's size and comes back as the bytes written.
SfxResult Pkcs11Token::SignDsa(CK_OBJECT_HANDLE key, const uint8_t digest[kMd5DigestSize],
                               uint8_t signature[kDsaSignatureSize], std::string& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    CK_MECHANISM mechanism{CKM_DSA, nullptr, 0};
    if (!Check(f_->C_SignInit(session_, &mechanism, key), "signing with " + name_, error)) return kErrCannotMake;
    CK_ULONG length = kDsaSignatureSize;
    // CKM_DSA signs the digest as given (no hashing of its own) and returns r||s, each
    // as long as q: the block's own format for a 160-bit q.
    const CK_RV rv = f_->C_Sign(session_, const_cast<CK_BYTE*>(digest), kMd5DigestSize, signature, &length);
    if (!Check(rv, "signing with " + name_, error)) return kErrCannotMake;
    // Any length other than kDsaSignatureSize is refused, so a token whose q gives longer halves
    // cannot sign here.
    if (length != kDsaSignatureSize) {
        error = name_ + " gave a DSA signature of " + std::to_string(length) + " bytes, not 40 (is q 160 bits?)";
        return kErrCannotMake;
    }
    return kOk;
}

// Counts objects of every class carrying the label, up to kMaxObjects.
bool Pkcs11Token::CountLabelled(const std::string& label, size_t& count, std::string& error) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (!Find({Attribute(CKA_LABEL, label.data(), label.size())}, found, error)) return false;
    count = found.size();
    return true;
}

// Every object with the label, of any class, is removed first, and only when replace is set. The
// token then makes x and y over the caller's p, q and g, and the pair is read back through
// FindDsaKey by label and id, which also checks that the halves match and fills pub.
bool Pkcs11Token::GenerateDsaKeyPair(const DsaPublicKey& params, const std::string& label,
                                     const std::vector<uint8_t>& id, bool replace, DsaPublicKey& pub,
                                     std::string& error) {
    std::vector<CK_ATTRIBUTE> same_label = {Attribute(CKA_LABEL, label.data(), label.size())};
    std::vector<CK_OBJECT_HANDLE> old;
    if (!Find(same_label, old, error)) return false;
    if (!old.empty() && !replace) {
        error = name_ + " already holds objects labelled " + label + "; keep your keys, or pass --force to replace them";
        return false;
    }
    // The lock is taken per object, and a failure stops the loop with the objects already
    // destroyed gone for good.
    for (CK_OBJECT_HANDLE h : old) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!Check(f_->C_DestroyObject(session_, h), "removing the old " + label + " from " + name_, error))
            return false;
    }

    const CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
    const CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE dsa = CKK_DSA;
    CK_ATTRIBUTE public_template[] = {
        Attribute(CKA_CLASS, &public_class, sizeof public_class),
        Attribute(CKA_KEY_TYPE, &dsa, sizeof dsa),
        Attribute(CKA_TOKEN, &kTrue, sizeof kTrue),
        Attribute(CKA_VERIFY, &kTrue, sizeof kTrue),
        Attribute(CKA_PRIME, params.p.data(), params.p.size()),
        Attribute(CKA_SUBPRIME, params.q.data(), params.q.size()),
        Attribute(CKA_BASE, params.g.data(), params.g.size()),
        Attribute(CKA_LABEL, label.data(), label.size()),
        Attribute(CKA_ID, id.data(), id.size()),
    };
    // The private half stays in the token: sensitive (its value is never read out)
    // and not extractable (never wrapped out either).
    CK_ATTRIBUTE private_template[] = {
        Attribute(CKA_CLASS, &private_class, sizeof private_class),
        Attribute(CKA_KEY_TYPE, &dsa, sizeof dsa),
        Attribute(CKA_TOKEN, &kTrue, sizeof kTrue),
        Attribute(CKA_PRIVATE, &kTrue, sizeof kTrue),
        Attribute(CKA_SENSITIVE, &kTrue, sizeof kTrue),
        Attribute(CKA_EXTRACTABLE, &kFalse, sizeof kFalse),
        Attribute(CKA_SIGN, &kTrue, sizeof kTrue),
        Attribute(CKA_LABEL, label.data(), label.size()),
        Attribute(CKA_ID, id.data(), id.size()),
    };
    CK_MECHANISM mechanism{CKM_DSA_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE, private_key = CK_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!Check(f_->C_GenerateKeyPair(session_, &mechanism, public_template,
                                         sizeof public_template / sizeof public_template[0], private_template,
                                         sizeof private_template / sizeof private_template[0], &public_key,
                                         &private_key),
                   "making DSA key " + label + " in " + name_, error))
            return false;
    }
    // Only pub is handed back; the private key's handle found here is dropped.
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    return FindDsaKey(label, &id, found, pub, error);
}

// Though const, a failing call records its message in error_ under the signer's own mutex, so
// threads signing at once do not race on it; a success leaves an earlier message in place.
Status TokenDsaSigner::SignDigest(const uint8_t digest[kMd5DigestSize], uint8_t signature[kDsaSignatureSize]) const {
    std::string error;
    const SfxResult r = token_.SignDsa(key_, digest, signature, error);
    if (r != kOk) {
        std::lock_guard<std::mutex> hold(mutex_);
        error_ = label_ + ": " + error;
    }
    return r;
}

// Returns a copy taken under the lock, so a concurrent failure cannot change the string while the
// caller reads it.
std::string TokenDsaSigner::LastError() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return error_;
}

// A key whose signer is not a TokenDsaSigner, or has no signer at all, gives an empty string, so
// callers may ask for any key after a failed signature.
std::string TokenSigningError(const DsaPrivateKey& key) {
    const auto* token = dynamic_cast<const TokenDsaSigner*>(key.signer);
    return token != nullptr ? token->LastError() : std::string();
}

}  // namespace sfxtool
