#pragma once
// A server that takes each connection and closes it at once, as an integration server over its
// connection cap (or one being restarted) does: over TLS after the handshake, so that the client
// is in the middle of sending its request when the connection goes.
//
//   ClosingListener gone;                                   // plain
//   ClosingListener goneTls(cert.certificate, cert.key);    // TLS with a TestPki certificate
//   ... "http(s)://127.0.0.1:" + gone.port() ...
#include <QFile>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class ClosingListener
{
public:
    explicit ClosingListener(const QString &certificate = QString(), const QString &key = QString())
    {
        if (!certificate.isEmpty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(m_tls, QFile::encodeName(certificate).constData()) != 1
                || SSL_CTX_use_PrivateKey_file(m_tls, QFile::encodeName(key).constData(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("the closing listener cannot load its certificate");
        }
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(m_fd, 64) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            throw std::runtime_error("the closing listener cannot listen");
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    ~ClosingListener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
        if (m_tls)
            SSL_CTX_free(m_tls);
    }
    ClosingListener(const ClosingListener &) = delete;
    ClosingListener &operator=(const ClosingListener &) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    void loop()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++m_accepted;
            if (m_tls) {
                timeval limit{5, 0};
                ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                SSL *ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, c);
                SSL_accept(ssl);
                SSL_free(ssl);
            }
            ::close(c);
        }
    }

    SSL_CTX *m_tls = nullptr;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
