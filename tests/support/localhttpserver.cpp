/*
 * Runs a Python HTTP server as a child process. The command line carries the folder, the log path
 * and, for TLS, the certificate and key to the child; the first line of its standard output
 * carries the port back, and the log file carries the request paths. start() is startTls() without
 * a certificate, and one of them must succeed before url() gives an address that answers. The two
 * functions at the end stand apart from the class: one makes a certificate for startTls(), the
 * other finds a port that refuses connections.
 */
#include "localhttpserver.h"

#include "realparts.h"
#include "testtree.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvan::test {

namespace {

// With -c, sys.argv[0] is "-c", so the folder is argv[1] and a certificate and key are argv[3] and
// argv[4]. The port is printed only once the socket listens, and flushed because Python buffers
// output to a pipe. Each connection has its own thread, so a held one does not block the rest.
// send_response() calls log_request(), so a path is logged when its status is sent and /silent/
// leaves no entry. For a 1000-byte file /resumable/ first sends 500 bytes; "Range: bytes=500-"
// then gets 206 with "bytes 500-999/1000".
const char* const kServer = R"PY(
import functools, http.server, os, re, ssl, sys, time
root, log = sys.argv[1], sys.argv[2]
HOLD_SECONDS = 20

class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def log_request(self, code='-', size='-'):
        with open(log, 'a') as f:
            f.write(self.path + '\n')

    def body_of(self, prefix):
        with open(os.path.join(root, self.path[len(prefix):]), 'rb') as f:
            return f.read()

    def hold(self):
        # Bounded, so that a client that never gives up cannot keep the test's server busy.
        time.sleep(HOLD_SECONDS)
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith('/trickle/'):
            data = self.body_of('/trickle/')
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            for i in range(0, len(data), 256):
                self.wfile.write(data[i:i + 256])
                self.wfile.flush()
                time.sleep(0.25)
            return
        if self.path.startswith('/silent/'):
            self.hold()
            return
        if self.path.startswith('/stall/'):
            data = self.body_of('/stall/')
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.hold()
            return
        if self.path.startswith('/resumable/'):
            data = self.body_of('/resumable/')
            match = re.match(r'bytes=(\d+)-$', self.headers.get('Range', ''))
            if match:
                start = int(match.group(1))
                self.send_response(206)
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
                self.send_header('Content-Length', str(len(data) - start))
                self.end_headers()
                self.wfile.write(data[start:])
                return
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.send_header('Accept-Ranges', 'bytes')
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith('/longer/'):
            data = self.body_of('/longer/')
            self.send_response(200)
            self.send_header('Content-Length', str(len(data) + 4096))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith('/endless'):
            self.send_response(200)
            self.end_headers()
            chunk = b'\0' * 65536
            deadline = time.time() + HOLD_SECONDS
            try:
                while time.time() < deadline:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith('/status/'):
            self.send_response(int(self.path[len('/status/'):]))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path.startswith('/loop'):
            self.send_response(302)
            self.send_header('Location', '/loop')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path.startswith('/truncated/'):
            path = os.path.join(root, self.path[len('/truncated/'):])
            with open(path, 'rb') as f:
                data = f.read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=root))
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

LocalHttpServer::~LocalHttpServer()
{
    // Asks the child to end before m_process is destroyed; QProcess's own destructor would kill a
    // running child outright.
    stop();
}

bool LocalHttpServer::start(const QString& folder, QString* error)
{
    // An empty certificate leaves m_tls false, so the script gets two arguments and serves plain
    // HTTP.
    return startTls(folder, {}, {}, error);
}

bool LocalHttpServer::startTls(const QString& folder, const QString& certificate, const QString& key, QString* error)
{
    m_tls = !certificate.isEmpty();
    m_log = folder + QStringLiteral(".requests.log");
    // The script appends to the log, so paths left from an earlier run would otherwise show up in
    // requests().
    QFile::remove(m_log);
    // Standard output must hold nothing but the port line; anything Python writes to standard
    // error is kept apart for the error message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProgram(QStringLiteral("python3"));
    QStringList arguments { QStringLiteral("-c"), QString::fromUtf8(kServer), folder, m_log };
    // The order matters: the script reads the certificate from argv[3] and the key from argv[4].
    if (m_tls)
        arguments << certificate << key;
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("python3 could not be started: ") + m_process.errorString();
        return false;
    }
    // Waits for a whole line, since the port could arrive in pieces. The wait also fails when the
    // child exits early, for example because the certificate cannot be loaded; its standard error
    // then tells why.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(30000)) {
            if (error)
                *error = QStringLiteral("the HTTP server did not say its port: ")
                    + QString::fromLocal8Bit(m_process.readAllStandardError());
            stop();
            return false;
        }
    }
    // "40213\n" becomes 40213. Text that is not a number becomes 0, which counts as a failed
    // start.
    m_port = QString::fromLatin1(m_process.readLine()).trimmed().toInt();
    return m_port > 0;
}

// Asks the child to end with SIGTERM and kills it if it is still there after five seconds. The
// port and the log are kept, so requests() can still be read afterwards.
void LocalHttpServer::stop()
{
    // Makes a second call harmless, such as the destructor's after a test has already stopped the
    // server.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LocalHttpServer::url(const QString& path) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:"))
        + QString::number(m_port) + path;
}

QStringList LocalHttpServer::requests() const
{
    // The log is read anew on each call. Every entry ends in a newline, so "/a\n/b\n" would split
    // into three parts; skipping empty ones leaves two.
    return QString::fromUtf8(TestTree::readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool makeLocalCertificate(const QString& certificate, const QString& key, QString* error)
{
    QString output;
    // -nodes leaves the key without a passphrase, which the server could not be asked for. The
    // subjectAltName entry is needed because clients check an IP address against it.
    const int code = runProgram(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1") },
        &output);
    if (code != 0 && error)
        *error = output;
    return code == 0;
}

int closedLocalPort()
{
    // The socket is bound but never listens, and it is closed before the port is returned. Nothing
    // reserves the port afterwards, so use it soon.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname() then reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The answer when a step below fails.
    int port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

} // namespace tolvan::test
