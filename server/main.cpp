// integration-server: runs the SQL that the catalogue client sends to named providers
// against the ERP and integration databases, over HTTP + JSON.
#include "app/numericlocale.h"
#include "app/linkwatch.h"
#include "server/crashtrace.h"
#include "server/httpfront.h"
#include "server/serverconfig.h"
#include "server/sqlservice.h"
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>

namespace {
void usage()
{
    std::fprintf(stderr, "usage: integration-server --config FILE\n");
}
}

int main(int argc, char **argv)
{
    CrashTrace::install();
    // Each client connection is one descriptor: allow as many as the system lets us.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Signals are taken by sigwait below, never by a thread in the middle of a request.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    UseCNumericFormatting();
    QString configPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--config") && i + 1 < args.size())
            configPath = args[++i];
        else if (args[i].startsWith(QLatin1String("--config=")))
            configPath = args[i].mid(9);
        else {
            usage();
            return 2;
        }
    }
    if (configPath.isEmpty()) {
        usage();
        return 2;
    }

    ServerConfig config;
    try {
        config = LoadServerConfig(configPath);
    } catch (const ConfigError &e) {
        std::fprintf(stderr, "integration-server: %s\n", e.what());
        return 1;
    }

    // Opening and closing a database connection have their deadline (the link watch); a running statement has
    // the watchdog's.
    SetLinkDeadlines({config.connectTimeoutSeconds, config.connectTimeoutSeconds});
    SqlService service(config);
    const QString dbProblem = service.checkDatabases();
    if (!dbProblem.isEmpty()) {
        std::fprintf(stderr, "integration-server: %s\n", qPrintable(dbProblem));
        return 1;
    }

    HttpFront front(config, service);
    const QString bindProblem = front.bind();
    if (!bindProblem.isEmpty()) {
        std::fprintf(stderr, "integration-server: %s\n", qPrintable(bindProblem));
        return 1;
    }
    for (int i = 0; i < config.endpoints.size(); ++i) {
        const EndpointConfig &e = config.endpoints[i];
        std::printf("endpoint %s listening on %s://%s:%d%s\n", qPrintable(e.name), e.tls() ? "https" : "http",
                    qPrintable(e.address), front.boundPort(i), qPrintable(e.prefix));
    }
    front.start();
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "integration-server: stopping (signal %d)\n", received);
    front.stop();
    return 0;
}
