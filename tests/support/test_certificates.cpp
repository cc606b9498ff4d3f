/*
 * Creates a throwaway certificate authority and a server certificate signed by it, and returns
 * them as PEM together with the server key and a digest of its public key. OpenSSL objects that
 * outlive a check sit in smart pointers, so a failed require() can throw without leaking them. The
 * authority is built first, because the server certificate takes its issuer name, key identifier
 * and signature from it.
 */
#include "tests/support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace lumivexora::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// The context names issuer and subject, from which values such as "hash" and "keyid:always" are
// worked out.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "bad certificate extension");
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext() stores a copy, so the extension is freed here whether or not it was added, and
  // before require() can throw.
  X509_EXTENSION_free(ext);
  require(added == 1, "cannot add certificate extension");
}

// issuer == nullptr: self-signed certificate authority.
Cert new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     const char* subject_alt_names) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new failed");
  X509* c = cert.get();
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(c, 2);
  unsigned char serial[8];
  require(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
  // Clearing the top bit keeps the number within 63 bits, so its encoding needs no extra leading
  // zero byte: 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Valid from an hour ago, which tolerates a clock running slightly behind, until seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  require(X509_set_pubkey(c, key) == 1, "cannot set public key");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name has to be filled in before it
  // is copied as the issuer name.
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  // This needs the public key set above and has to come before the authority key identifier, which
  // copies the issuer's identifier; for the authority that is the one just added to the same
  // certificate.
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, subject_alt_names);
  }
  // Signing comes last because the signature covers all the fields and extensions. X509_sign()
  // returns the signature's size, hence the test for more than 0.
  require(X509_sign(c, issuer ? issuer_key : key, EVP_sha256()) > 0, "cannot sign certificate");
  return cert;
}

template <typename Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(bio && write(bio.get()) == 1, "cannot write PEM");
  char* data = nullptr;
  // The pointer leads into memory the BIO owns, so the text is copied out before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificates make_test_certificates(const char* ca_name, const char* server_name,
                                        const char* subject_alt_names) {
  const Key ca_key = new_key();
  const Cert ca = new_certificate(ca_key.get(), ca_name, nullptr, nullptr, nullptr);
  const Key server_key = new_key();
  const Cert server =
      new_certificate(server_key.get(), server_name, ca.get(), ca_key.get(), subject_alt_names);
  TestCertificates out;
  out.ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.server_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.server_key_pem = to_pem([&](BIO* b) {
    // Without a cipher the key is written unencrypted, and no passphrase is needed to load it.
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  // A null pointer makes i2d_PUBKEY() allocate the buffer, which is why OPENSSL_free() follows.
  unsigned char* der = nullptr;
  const int der_length = i2d_PUBKEY(server_key.get(), &der);
  require(der_length > 0, "cannot encode public key");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_length = 0;
  // The digest covers the encoded public key, not the certificate, so a new certificate for the
  // same key would have the same digest.
  EVP_Digest(der, static_cast<size_t>(der_length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // Stored as 32 raw bytes, not hexadecimal; the explicit length matters because a digest may
  // contain zero bytes.
  out.server_spki_sha256.assign(reinterpret_cast<const char*>(digest), digest_length);
  return out;
}

}  // namespace lumivexora::test
