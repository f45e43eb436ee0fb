/*
 * Builds a certificate authority with OpenSSL and issues server certificates from it as PEM files.
 * The constructor makes the authority's key and self-signed certificate, and writes only the
 * certificate to disk; the key stays in the object, where issue() uses it to sign. makeCert()
 * serves both cases, a null issuer meaning self-signed. The folder is the caller's and must
 * already exist.
 */
#pragma once
// Certificates for TLS tests, made in a folder of the test: a certificate authority, and server
// certificates it signs for chosen names and addresses and validity windows.
//
//   TestPki pki(dir.path());
//   const TestPki::Issued good = pki.issue(QStringLiteral("good"), {"localhost"}, {"127.0.0.1"});
//   // good.certificate, good.key (owner-only); pki.caFile() for the client
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

class TestPki
{
public:
    // Holds file paths, not contents. Issuing again under the same name in the same folder
    // overwrites both files.
    struct Issued
    {
        QString certificate;
        QString key;
    };

    // A new authority named `name`, its certificate written to <dir>/<name>-ca.pem.
    explicit TestPki(const QString &dir, const QString &name = QStringLiteral("verko-teste"))
        : m_dir(dir), m_key(newKey())
    {
        // Null issuer and issuer key make this self-signed. It is valid from an hour ago, which
        // tolerates small clock differences, for 30 days ahead (86400 * 30 = 2592000 seconds).
        m_cert.reset(makeCert(m_key.get(), name + QStringLiteral(" CA"), nullptr, nullptr, true, {}, {}, -3600, 86400 * 30));
        m_caFile = dir + QLatin1Char('/') + name + QStringLiteral("-ca.pem");
        writeCert(m_cert.get(), m_caFile);
    }

    QString caFile() const { return m_caFile; }

    // A server certificate signed by this authority, valid from `fromSeconds` to `toSeconds` around now;
    // its key is a P-256 one, or an RSA one of 2048 bits.
    enum class KeyType { Ec, Rsa };
    // Both offsets count from now, so a negative toSeconds gives a certificate that has already
    // expired.
    Issued issue(const QString &name, const QStringList &dnsNames, const QStringList &addresses,
                 long fromSeconds = -3600, long toSeconds = 86400 * 30, KeyType type = KeyType::Ec) const
    {
        // newKey() throws on failure by itself; the check below is for the RSA generator, which
        // returns null.
        Key key(type == KeyType::Rsa ? EVP_RSA_gen(2048) : newKey());
        if (!key)
            throw std::runtime_error("cannot make a test key");
        // The common name is the first DNS name, or `name` when the list is empty.
        Cert cert(makeCert(key.get(), dnsNames.value(0, name), m_cert.get(), m_key.get(), false, dnsNames, addresses,
                           fromSeconds, toSeconds));
        Issued out{m_dir + QLatin1Char('/') + name + QStringLiteral(".pem"), m_dir + QLatin1Char('/') + name + QStringLiteral(".key")};
        writeCert(cert.get(), out.certificate);
        FILE *f = std::fopen(QFile::encodeName(out.key).constData(), "wb");
        // A null cipher writes the key unencrypted, so a server can load it without a passphrase.
        if (!f || PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            throw std::runtime_error("cannot write the test key");
        std::fclose(f);
        QFile::setPermissions(out.key, QFile::ReadOwner | QFile::WriteOwner);
        return out;
    }

private:
    struct KeyFree { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
    struct CertFree { void operator()(X509 *c) const { X509_free(c); } };
    using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
    using Cert = std::unique_ptr<X509, CertFree>;

    // The caller owns the returned key and wraps it in a Key.
    static EVP_PKEY *newKey()
    {
        EVP_PKEY *k = EVP_EC_gen("P-256");
        if (!k)
            throw std::runtime_error("cannot make a test key");
        return k;
    }

    // The context gives OpenSSL the subject and issuer certificates, from which it computes values
    // such as "hash" and "keyid". Without an issuer the certificate stands in for its own.
    static void addExtension(X509 *cert, X509 *issuer, int nid, const QString &value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.toLatin1().constData());
        if (!ext)
            throw std::runtime_error("cannot make a test certificate extension");
        // X509_add_ext stores a copy, so the original still has to be freed.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    // Returns a certificate the caller owns. `issuer` and `issuerKey` go together: both set, or
    // both null to self-sign.
    static X509 *makeCert(EVP_PKEY *key, const QString &commonName, X509 *issuer, EVP_PKEY *issuerKey, bool ca,
                          const QStringList &dnsNames, const QStringList &addresses, long fromSeconds, long toSeconds)
    {
        X509 *cert = X509_new();
        // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert, 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // Clearing the top bit keeps the serial within 16 encoded bytes: a first byte of 0xff
        // becomes 0x7f and needs no leading zero to stay positive.
        serial[0] &= 0x7f;
        BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
        X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
        X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
        // Must come before the subject key identifier below, which is a hash of this key.
        X509_set_pubkey(cert, key);
        X509_NAME *subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Madeireira Teste"), -1, -1, 0);
        const QByteArray cn = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
        // A verifier finds the issuer by name, so this has to equal the authority's subject.
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
        addExtension(cert, issuer, NID_basic_constraints, ca ? QStringLiteral("critical,CA:TRUE") : QStringLiteral("CA:FALSE"));
        addExtension(cert, issuer, NID_key_usage,
                     ca ? QStringLiteral("critical,keyCertSign,cRLSign") : QStringLiteral("critical,digitalSignature,keyEncipherment"));
        addExtension(cert, issuer, NID_subject_key_identifier, QStringLiteral("hash"));
        // "always" makes this fail unless the issuer has a key identifier; the authority got one
        // from the line above when it was made.
        if (issuer)
            addExtension(cert, issuer, NID_authority_key_identifier, QStringLiteral("keyid:always"));
        if (!ca) {
            addExtension(cert, issuer, NID_ext_key_usage, QStringLiteral("serverAuth"));
            QStringList alt;
            for (const QString &d : dnsNames)
                alt << QStringLiteral("DNS:") + d;
            for (const QString &a : addresses)
                alt << QStringLiteral("IP:") + a;
            if (!alt.isEmpty())
                addExtension(cert, issuer, NID_subject_alt_name, alt.join(QLatin1Char(',')));
        }
        // Signing comes last because the signature covers everything set above.
        if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign the test certificate");
        return cert;
    }

    static void writeCert(X509 *cert, const QString &file)
    {
        FILE *f = std::fopen(QFile::encodeName(file).constData(), "wb");
        if (!f || PEM_write_X509(f, cert) != 1)
            throw std::runtime_error("cannot write the test certificate");
        std::fclose(f);
    }

    QString m_dir;
    Key m_key;
    Cert m_cert;
    QString m_caFile;
};
