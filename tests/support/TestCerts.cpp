// SPDX-License-Identifier: MIT
#include "TestCerts.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zorvel::test {

namespace {

// Makes X.509 certificates with OpenSSL and writes them as PEM files into one temporary folder.
// The constructor creates the authority's key and self-signed certificate; Issue then signs with
// that key, or with the new certificate's own when the request says so. Both follow the same
// order: key, bare certificate, issuer name, extensions and last the signature, which covers all
// that was set before it. The paths written collect in FFiles, from which the destructor empties
// the folder.
EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("no EC key");
    return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& cn, long from, long to, long serial) {
    X509* cert = X509_new();
    // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Both limits are seconds relative to now: -3600 is an hour ago, and a negative end makes a
    // certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), to);
    X509_set_pubkey(cert, key);
    // This is the certificate's own name object, so the entry lands in it directly and nothing is
    // freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return cert;
}

void WriteCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    // Without a cipher the key is written unencrypted, so reading it needs no passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    // High half first: the byte 0xA7 becomes "A7", and the 32 bytes of a SHA-256 give 64 digits
    // without separators.
    for (unsigned i = 0; i < n; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

} // namespace

struct TTestPKI::TImpl {
    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
    // The authority itself has serial 1, so issued certificates count from 2.
    long Serial = 2;
    ~TImpl() {
        X509_free(Cert);
        EVP_PKEY_free(Key);
    }
};

TTestPKI::TTestPKI() : FImpl(new TImpl) {
    char dir[] = "/tmp/zorvel-certs-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("no temporary folder");
    Dir = dir;
    FImpl->Key = NewKey();
    FImpl->Cert = NewCert(FImpl->Key, "Zorvel test authority", -3600, 86400 * 30, 1);
    X509_set_issuer_name(FImpl->Cert, X509_get_subject_name(FImpl->Cert));
    AddExt(FImpl->Cert, FImpl->Cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(FImpl->Cert, FImpl->Cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" derives the identifier from the public key, which NewCert has already set.
    AddExt(FImpl->Cert, FImpl->Cert, NID_subject_key_identifier, "hash");
    X509_sign(FImpl->Cert, FImpl->Key, EVP_sha256());
    CAFile = Dir + "/ca.pem";
    WriteCert(CAFile, FImpl->Cert);
    FFiles.push_back(CAFile);
}

TTestPKI::~TTestPKI() {
    // The files go first, since rmdir removes only an empty folder.
    for (const std::string& f : FFiles) std::remove(f.c_str());
    ::rmdir(Dir.c_str());
    delete FImpl;
}

// Name is both the common name and the base of the file names, so issuing the same name again
// overwrites the earlier pair.
TCertFiles TTestPKI::Issue(const std::string& Name, const TCertRequest& Request) {
    EVP_PKEY* key = NewKey();
    X509* cert = NewCert(key, Name, Request.ValidFromSeconds, Request.ValidToSeconds,
                         FImpl->Serial++);
    X509* issuer = Request.SelfSigned ? cert : FImpl->Cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    std::string san;
    for (const std::string& ip : Request.IPs) san += (san.empty() ? "IP:" : ",IP:") + ip;
    for (const std::string& n : Request.Names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    if (!san.empty()) AddExt(cert, issuer, NID_subject_alt_name, san);
    AddExt(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert, issuer, NID_ext_key_usage, "serverAuth");
    // The signing key has to belong to the issuer named above, hence the same choice again.
    X509_sign(cert, Request.SelfSigned ? key : FImpl->Key, EVP_sha256());
    TCertFiles files;
    files.CertFile = Dir + "/" + Name + ".pem";
    files.KeyFile = Dir + "/" + Name + ".key";
    files.SHA256 = Fingerprint(cert);
    WriteCert(files.CertFile, cert);
    WriteKey(files.KeyFile, key);
    FFiles.push_back(files.CertFile);
    FFiles.push_back(files.KeyFile);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

} // namespace zorvel::test
