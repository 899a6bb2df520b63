#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tolvan::test {

// A small HTTP server on 127.0.0.1, on a port the system picks, serving the files of one folder
// (Python's http.server). Missing files get 404. A path under /truncated/ serves the file of the
// same name with its full Content-Length but only the first half of its bytes, then closes: a
// download cut off midway. Other prefixes misbehave as bad servers and connections do, each for
// at most 20 seconds: /trickle/NAME sends NAME at 1 KiB/s; /silent/ accepts and sends nothing;
// /stall/NAME sends half of NAME and then nothing; /resumable/NAME drops half-way but resumes a
// Range request; /longer/NAME declares 4 KiB more than it sends; /endless streams without a
// length; /status/CODE answers CODE; /loop redirects to itself. Every request path is appended to a log, one a line.
// The server stops when the object goes.
//
// With a certificate it speaks HTTPS instead: the index page of a Wine download only yields
// https links. makeLocalCertificate() writes one for 127.0.0.1; curl trusts it when the
// environment holds CURL_CA_BUNDLE=<certificate>.
class LocalHttpServer {
public:
    LocalHttpServer() = default;
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Serves folder; false (with the reason in *error) when python3 is missing or did not start.
    bool start(const QString& folder, QString* error = nullptr);
    bool startTls(const QString& folder, const QString& certificate, const QString& key, QString* error = nullptr);
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by path, which begins with "/".
    QString url(const QString& path) const;
    // The paths requested so far, in order.
    QStringList requests() const;

private:
    QProcess m_process;
    QString m_log;
    int m_port = 0;
    bool m_tls = false;
};

// Writes a self-signed certificate and its key for 127.0.0.1 with openssl; false when that
// failed, with openssl's output in *error.
bool makeLocalCertificate(const QString& certificate, const QString& key, QString* error = nullptr);

// A port on 127.0.0.1 where nothing listens (one the system just gave out and took back).
int closedLocalPort();

} // namespace tolvan::test
